/*
 * Determinants and inverses widen float matrices to double. The determinant is a cofactor
 * expansion along the first row, and the inverse is the transposed cofactor matrix divided by the
 * determinant; results are narrowed back to float only at the end. A matrix whose absolute
 * determinant falls below the threshold reports failure, and matrix4_inverse_or_identity turns
 * that failure into the identity. The reflection matrix is written out directly from the plane.
 */
#include "prog/gameLibs/pivon/bindPivon/pvMatrix4.h"

#include <cmath>

namespace
{
constexpr float SINGULAR_DET = 1e-15f;

// Determinant of the 3x3 minor of m without row r and column c.
double minor3(const double m[4][4], int r, int c)
{
  // These index lists skip row r and column c; for example, r = 1 gives rows {0, 2, 3}.
  int rows[3], cols[3];
  for (int i = 0, k = 0; i < 4; i++)
    if (i != r)
      rows[k++] = i;
  for (int j = 0, k = 0; j < 4; j++)
    if (j != c)
      cols[k++] = j;
  auto e = [&](int i, int j) { return m[rows[i]][cols[j]]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// This applies the checkerboard sign: negative when r + c is odd.
double cofactor(const double m[4][4], int r, int c) { return ((r + c) & 1 ? -1.0 : 1.0) * minor3(m, r, c); }

double determinant(const double m[4][4])
{
  double det = 0;
  for (int c = 0; c < 4; c++)
    det += m[0][c] * cofactor(m, 0, c);
  return det;
}

// Inverse in double precision: false for |det| below the threshold.
bool inverse(const double m[4][4], double out[4][4], double &det)
{
  det = determinant(m);
  // The singularity threshold is absolute, not scaled by the matrix's magnitude.
  if (std::fabs(det) < double(SINGULAR_DET))
    return false;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      out[c][r] = cofactor(m, r, c) / det;
  return true;
}

void widen(const Matrix4 &m, double d[4][4])
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      d[r][c] = m.m[r][c];
}
} // namespace

Matrix4 matrix4_identity()
{
  Matrix4 m = {};
  for (int i = 0; i < 4; i++)
    m.m[i][i] = 1;
  return m;
}

double matrix4_determinant(const Matrix4 &m)
{
  double d[4][4];
  widen(m, d);
  return determinant(d);
}

bool matrix4_inverse(const Matrix4 &m, Matrix4 &out, float &det)
{
  double d[4][4], inv[4][4], dd = 0;
  widen(m, d);
  if (!inverse(d, inv, dd))
    return false;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      out.m[r][c] = float(inv[r][c]);
  // The determinant is narrowed to float only after the double-precision inverse is done.
  det = float(dd);
  return true;
}

bool dmatrix4_inverse(const DMatrix4 &m, DMatrix4 &out, double &det)
{
  double inv[4][4];
  // A DMatrix4 is already double, so it is inverted in place without widening.
  if (!inverse(m.m, inv, det))
    return false;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      out.m[r][c] = inv[r][c];
  return true;
}

Matrix4 matrix4_inverse_or_identity(const Matrix4 &m)
{
  Matrix4 out;
  float det = 0;
  // When the inversion fails, out is never read and the identity is returned instead.
  return matrix4_inverse(m, out, det) ? out : matrix4_identity();
}

Matrix4 matrix4_reflection(const Plane3 &p)
{
  float n[3] = {p.n.x, p.n.y, p.n.z};
  Matrix4 m = {};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = (r == c ? 1.0f : 0.0f) - 2 * n[r] * n[c];
  for (int c = 0; c < 3; c++)
    m.m[3][c] = -2 * p.d * n[c];
  // The rest of the fourth column stays zero from the initialisation, so the matrix is affine.
  m.m[3][3] = 1;
  return m;
}
