#include "prog/gameLibs/pivon/bindPivon/pvIntersection.h"

#include <algorithm>
#include <cmath>

namespace
{
Point3 add(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 mul(Point3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point3 norm_or_zero(Point3 v)
{
  float len = sqrtf(dot(v, v));
  return len > 4e-19f ? mul(v, 1.0f / len) : Point3{0, 0, 0};
}

// The cylinder's axis and a frame across it.
struct Cylinder
{
  Point3 a, f, u, v;
  float length, radius;
  Cylinder(const Point3 &a0, const Point3 &b, float r) : a(a0), radius(r)
  {
    Point3 ab = sub(b, a0);
    float l2 = std::max(dot(ab, ab), 0.1f);
    length = sqrtf(l2);
    f = mul(ab, 1.0f / length);
    Point3 w = add(Point3{1, 1, 1}, f);
    float wl = sqrtf(dot(w, w));
    w = wl > 1e-9f ? mul(w, 1.0f / wl) : Point3{0, 1, 0};
    u = norm_or_zero(cross(f, w));
    v = cross(u, f);
  }
};

// The segment's parameter range [t0, t1] within [0, 1] that lies inside the infinite cylinder;
// false when none does.
bool inside_range(const Cylinder &c, const Point3 &p0, const Point3 &p1, float &t0, float &t1)
{
  Point3 s = sub(p0, c.a), d = sub(p1, p0);
  float sx = dot(s, c.u), sy = dot(s, c.v), dx = dot(d, c.u), dy = dot(d, c.v);
  float r2 = c.radius * c.radius;
  float j = dx * dx + dy * dy;
  if (j < 1.1920929e-7f)
  {
    // Parallel to the axis: inside over its whole length or not at all.
    if (sx * sx + sy * sy > r2)
      return false;
    t0 = 0;
    t1 = 1;
    return true;
  }
  // |s + t d|^2 = r^2 in the cross-section plane.
  float q = -(sx * dx + sy * dy) / j;
  float dist2 = sx * sx + sy * sy - q * q * j;
  if (dist2 > r2)
    return false;
  float half = sqrtf((r2 - dist2) / j);
  t0 = std::max(q - half, 0.0f);
  t1 = std::min(q + half, 1.0f);
  return t0 <= t1;
}
} // namespace

bool segment_cylinder_overlap(const Point3 &p0, const Point3 &p1, const Point3 &a, const Point3 &b, float radius)
{
  Cylinder c(a, b, radius);
  float t0 = 0, t1 = 0;
  if (!inside_range(c, p0, p1, t0, t1))
    return false;
  // The axial coordinate is linear along the segment: the inside part hits when its range
  // of axial coordinates meets (0, length).
  Point3 d = sub(p1, p0);
  float h0 = dot(sub(add(p0, mul(d, t0)), a), c.f), h1 = dot(sub(add(p0, mul(d, t1)), a), c.f);
  return std::max(h0, h1) > 0 && std::min(h0, h1) < c.length;
}

bool triangle_cylinder_overlap(const Point3 &p, const Point3 &q, const Point3 &r, const Point3 &a, const Point3 &b,
  float radius)
{
  if (segment_cylinder_overlap(p, q, a, b, radius) || segment_cylinder_overlap(p, r, a, b, radius) ||
      segment_cylinder_overlap(q, r, a, b, radius))
    return true;
  Cylinder c(a, b, radius);
  Point3 n = norm_or_zero(cross(sub(q, p), sub(r, p)));
  float k = dot(n, c.f);
  if (fabsf(k) <= 4e-19f)
    return false;
  Point3 centroid = mul(add(add(p, q), r), 0.333f);
  float g = dot(n, sub(a, centroid)) / k;
  if (!(-c.length < g && g < 0))
    return false;
  // The crossing point must lie inside the triangle (same side of all three edges).
  Point3 x = sub(a, mul(c.f, g));
  float s0 = dot(cross(sub(q, p), sub(x, p)), n), s1 = dot(cross(sub(r, q), sub(x, q)), n),
        s2 = dot(cross(sub(p, r), sub(x, r)), n);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

bool triangle_sphere_overlap(const Point3 &p, const Point3 &q, const Point3 &r, const BSphere3 &s)
{
  // Closest point of the triangle to the centre, by the Voronoi regions of its vertices and
  // edges, then the interior.
  Point3 c = s.c;
  Point3 ab = sub(q, p), ac = sub(r, p), ap = sub(c, p);
  Point3 closest;
  float d1 = dot(ab, ap), d2 = dot(ac, ap);
  Point3 bp = sub(c, q);
  float d3 = dot(ab, bp), d4 = dot(ac, bp);
  Point3 cp = sub(c, r);
  float d5 = dot(ab, cp), d6 = dot(ac, cp);
  float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
  if (d1 <= 0 && d2 <= 0)
    closest = p;
  else if (d3 >= 0 && d4 <= d3)
    closest = q;
  else if (vc <= 0 && d1 >= 0 && d3 <= 0)
    closest = add(p, mul(ab, d1 / (d1 - d3)));
  else if (d6 >= 0 && d5 <= d6)
    closest = r;
  else if (vb <= 0 && d2 >= 0 && d6 <= 0)
    closest = add(p, mul(ac, d2 / (d2 - d6)));
  else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    closest = add(q, mul(sub(r, q), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  else
  {
    float den = va + vb + vc;
    if (den == 0) // degenerate triangle: the nearest of its corners
    {
      float dp = dot(ap, ap), dq = dot(bp, bp), dr = dot(cp, cp);
      closest = dp <= dq && dp <= dr ? p : (dq <= dr ? q : r);
    }
    else
      closest = add(p, add(mul(ab, vb / den), mul(ac, vc / den)));
  }
  Point3 d = sub(c, closest);
  return s.r2 > fabsf(dot(d, d));
}

bool point_in_projected_box(const Point2 &pt, const BBox3 &box, const Matrix4 &m)
{
  if (box.isEmpty())
    return false;
  float px[8], py[8];
  float minX = MATH_BOX_SENTINEL, minY = MATH_BOX_SENTINEL, maxX = -MATH_BOX_SENTINEL, maxY = -MATH_BOX_SENTINEL;
  for (int i = 0; i < 8; i++)
  {
    float x = box.lim[i & 1].x, y = box.lim[(i >> 1) & 1].y, z = box.lim[(i >> 2) & 1].z;
    float X = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    float Y = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    float W = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    if (W != 0)
    {
      X /= W;
      Y /= W;
    }
    px[i] = X;
    py[i] = Y;
    minX = std::min(minX, X);
    maxX = std::max(maxX, X);
    minY = std::min(minY, Y);
    maxY = std::max(maxY, Y);
  }
  if (pt.x < minX || pt.x > maxX || pt.y < minY || pt.y > maxY)
    return false;
  float cx = (box.lim[0].x + box.lim[1].x) / 2, cy = (box.lim[0].y + box.lim[1].y) / 2,
        cz = (box.lim[0].z + box.lim[1].z) / 2;
  if (cx * m.m[0][2] + cy * m.m[1][2] + cz * m.m[2][2] + m.m[3][2] < 0)
    return false;
  // The silhouette is the union of the six projected faces (corner bit 0: x, bit 1: y, bit 2: z;
  // each face's corners in cyclic order). A point is inside a face when it lies on the same
  // side of its four edges (a zero cross product counting as positive).
  static const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  for (const auto &f : faces)
  {
    int pos = 0;
    for (int e = 0; e < 4; e++)
    {
      int i = f[e], j = f[(e + 1) & 3];
      float cr = (px[j] - px[i]) * (pt.y - py[i]) - (py[j] - py[i]) * (pt.x - px[i]);
      pos += cr >= 0 ? 1 : 0;
    }
    if (pos == 4 || pos == 0)
      return true;
  }
  return false;
}
