#include "prog/gameLibs/pivon/bindPivon/pvIntersection.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Intersection, PointInProjectedBox)
{
  Matrix4 ortho = matrix4_identity();
  BBox3 box;
  box.lim[0] = {0, 0, 1};
  box.lim[1] = {2, 2, 3};
  // A box rotated by 45 degrees about z projects to a diamond.
  Matrix4 rot = matrix4_identity();
  const float c = cosf(float(M_PI / 4)), s = sinf(float(M_PI / 4));
  rot.m[0][0] = c;
  rot.m[0][1] = s;
  rot.m[1][0] = -s;
  rot.m[1][1] = c;
  BBox3 cube;
  cube.lim[0] = {-1, -1, 1};
  cube.lim[1] = {1, 1, 2};
  // Perspective: w = z.
  Matrix4 persp = matrix4_identity();
  persp.m[2][3] = 1;
  persp.m[3][3] = 0;
  BBox3 far;
  far.lim[0] = {-1, -1, 2};
  far.lim[1] = {1, 1, 4};
  BBox3 behind;
  behind.lim[0] = {0, 0, -3};
  behind.lim[1] = {2, 2, -1};
  struct Case
  {
    Point2 p;
    const BBox3 *box;
    const Matrix4 *m;
    bool want;
  };
  BBox3 empty;
  const Case cases[] = {
    {{1, 1}, &box, &ortho, true},
    {{0, 0}, &box, &ortho, true},
    {{2.5f, 1}, &box, &ortho, false},
    {{1.2f, 0}, &cube, &rot, true},
    {{0, -1.3f}, &cube, &rot, true},
    {{1.0f, 1.0f}, &cube, &rot, false}, // inside the bounds of the diamond, outside the diamond
    {{-1.0f, 0.9f}, &cube, &rot, false},
    {{0.45f, 0.45f}, &far, &persp, true}, // the near face spans [-0.5, 0.5]
    {{0.6f, 0}, &far, &persp, false},
    {{1, 1}, &behind, &ortho, false},
    {{0, 0}, &empty, &ortho, false},
  };
  for (const Case &k : cases)
    EXPECT_EQ(point_in_projected_box(k.p, *k.box, *k.m), k.want) << k.p.x << ", " << k.p.y;
}

TEST(Intersection, TriangleSphere)
{
  const Point3 p{0, 0, 0}, q{1, 0, 0}, r{0, 1, 0};
  struct Case
  {
    Point3 c;
    float dist2; // squared distance to the triangle, worked out by hand
  };
  const Case cases[] = {
    {{0.25f, 0.25f, 0}, 0},  // on the triangle
    {{0.25f, 0.25f, 3}, 9},  // above the interior
    {{2, 2, 0}, 4.5f},       // nearest the hypotenuse at (0.5, 0.5)
    {{-1, -1, 0}, 2},        // nearest the corner p
    {{0.5f, -2, 0}, 4},      // nearest the edge p-q
    {{3, -1, 1}, 4 + 1 + 1}, // nearest the corner q
    {{-2, 0.5f, 0}, 4},      // nearest the edge p-r
  };
  for (const Case &k : cases)
  {
    BSphere3 s;
    s.c = k.c;
    s.r2 = k.dist2 + 0.01f;
    EXPECT_TRUE(triangle_sphere_overlap(p, q, r, s)) << k.c.x << "," << k.c.y << "," << k.c.z;
    s.r2 = k.dist2 - 0.01f;
    EXPECT_FALSE(triangle_sphere_overlap(p, q, r, s)) << k.c.x << "," << k.c.y << "," << k.c.z;
  }
  BSphere3 tiny;
  tiny.c = {0.1f, 0.2f, 0};
  tiny.r2 = 1e-12f;
  EXPECT_TRUE(triangle_sphere_overlap(p, q, r, tiny));
}

TEST(Intersection, SegmentAndTriangleAgainstCylinder)
{
  const Point3 a{0, 0, 0}, b{0, 0, 10};
  struct Case
  {
    Point3 p0, p1;
    bool want;
  };
  const Case segs[] = {
    {{-5, 0, 5}, {5, 0, 5}, true},     // across the middle
    {{-5, 0, 11}, {5, 0, 11}, false},  // above the end
    {{-5, 0, -1}, {5, 0, -1}, false},  // below the start
    {{-5, 2, 5}, {5, 2, 5}, false},    // passes at distance 2
    {{0.5f, 0, 2}, {0.5f, 0, 3}, true},   // parallel, inside
    {{2, 0, 2}, {2, 0, 3}, false},     // parallel, outside
    {{-5, 0, 5}, {-2, 0, 5}, false},   // stops short
    {{-0.5f, 0, 4}, {0.5f, 0, 4}, true},  // wholly inside
    {{-5, 0, 0}, {5, 0, 10}, true},    // oblique through the axis at z = 5
    {{-5, 0, -10}, {5, 0, -1}, false}, // oblique, inside only below the start
    {{-2, 0, -20}, {2, 0, 20}, true},  // steep: inside for z in [-10, 10]
  };
  for (const Case &k : segs)
    EXPECT_EQ(segment_cylinder_overlap(k.p0, k.p1, a, b, 1), k.want)
      << k.p0.x << "," << k.p0.y << "," << k.p0.z << " - " << k.p1.x << "," << k.p1.y << "," << k.p1.z;

  struct Tri
  {
    Point3 p, q, r;
    bool want;
  };
  const Tri tris[] = {
    {{-10, -10, 5}, {10, -10, 5}, {0, 10, 5}, true},  // the axis crosses its interior
    {{20, 20, 5}, {30, 20, 5}, {20, 30, 5}, false},   // its plane crosses the axis, the triangle is far off
    {{-10, -10, 20}, {10, -10, 20}, {0, 10, 20}, false}, // beyond the end
    {{-5, 0, 5}, {5, 0, 5}, {0, 20, 30}, true},       // an edge crosses the cylinder
  };
  for (const Tri &t : tris)
    EXPECT_EQ(triangle_cylinder_overlap(t.p, t.q, t.r, a, b, 1), t.want) << t.p.x << "," << t.p.z;
}
