// 4x4 matrices of the engine math library: points are row vectors multiplied from the left
// (v' = v M), so the fourth row holds the translation and the fourth column the projective terms.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pvMathTypes.h"

struct Matrix4
{
  float m[4][4]; // m[row][column]
};

struct DMatrix4
{
  double m[4][4];
};

// Plane n v + d = 0.
struct Plane3
{
  Point3 n;
  float d;
};

// Determinant by cofactor expansion in double precision.
double matrix4_determinant(const Matrix4 &m);
// False when |det| < 1e-15; else true with the inverse (adjugate / det, computed in double
// precision) and the determinant.
bool matrix4_inverse(const Matrix4 &m, Matrix4 &out, float &det);
bool dmatrix4_inverse(const DMatrix4 &m, DMatrix4 &out, double &det);
// The inverse, or the identity when the matrix is singular.
Matrix4 matrix4_inverse_or_identity(const Matrix4 &m);
// Reflection about the plane (n of unit length): v' = v - 2 (n v + d) n.
Matrix4 matrix4_reflection(const Plane3 &p);
Matrix4 matrix4_identity();
