#pragma once
// Value types that DataBlock params carry beside text, integers, floats and bools.
// Plain aggregates of 32-bit components: the tree stores them component by
// component in its value pool, so their layout is part of the binary forms.
#include <cstdint>

struct Point2
{
  float x, y;
};

struct Point3
{
  float x, y, z;
};

struct Point4
{
  float x, y, z, w;
};

struct IPoint2
{
  int32_t x, y;
};

struct IPoint3
{
  int32_t x, y, z;
};

// Packed colour: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
struct E3DCOLOR
{
  uint32_t u;
};

// 4 x 3 float matrix: the three axis rows, then the position row.
struct TMatrix
{
  float m[4][3];
};
