// Math value types that scripts get as classes beside the engine's Point2, Point3 and TMatrix
// (prog/engine2/ioSys/datablk/blkValueTypes.h): colours, a bounding sphere and a 2D box.
#pragma once

#include "prog/engine2/ioSys/datablk/blkValueTypes.h"

struct Color3
{
  float r = 1, g = 1, b = 1;
};

struct Color4
{
  float r = 1, g = 1, b = 1, a = 1;
};

// Sphere: centre, radius and squared radius; r = r2 = -1 is the empty sphere.
struct BSphere3
{
  Point3 c = {0, 0, 0};
  float r = -1, r2 = -1;
};

// The float with bits 0x7E7FFFFF: the sentinel of empty boxes.
constexpr float MATH_BOX_SENTINEL = 8.507059e37f;

// 2D box: lim[0] the smaller x and y, lim[1] the larger; empty when lim[0] exceeds lim[1].
struct BBox2
{
  Point2 lim[2] = {{MATH_BOX_SENTINEL, MATH_BOX_SENTINEL}, {-MATH_BOX_SENTINEL, -MATH_BOX_SENTINEL}};
  bool isEmpty() const { return lim[0].x > lim[1].x || lim[0].y > lim[1].y; }
};

// 3D box: lim[0] the smallest corner, lim[1] the largest.
struct BBox3
{
  Point3 lim[2] = {{MATH_BOX_SENTINEL, MATH_BOX_SENTINEL, MATH_BOX_SENTINEL},
    {-MATH_BOX_SENTINEL, -MATH_BOX_SENTINEL, -MATH_BOX_SENTINEL}};
  bool isEmpty() const { return lim[0].x > lim[1].x || lim[0].y > lim[1].y || lim[0].z > lim[1].z; }
};

inline TMatrix tmatrix_identity() { return TMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}; }
