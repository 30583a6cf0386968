/*
 * Tests the 4×4 float and double matrix helpers: inversion together with the determinant it
 * reports, refusal of singular input, the inverse-or-identity fallback, and reflection in a plane.
 * from narrows a table of doubles into a Matrix4. off_identity measures in double precision how
 * far a product lies from the identity, so a float result is judged without adding rounding of its
 * own.
 */
#include "prog/gameLibs/pivon/bindPivon/pvMatrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
Matrix4 from(const double (&a)[4][4])
{
  Matrix4 m;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      m.m[r][c] = float(a[r][c]);
  return m;
}

// Largest |(a b - I)| element, computed in double precision.
double off_identity(const Matrix4 &a, const Matrix4 &b)
{
  // The product is a row of a times a column of b, summed in double. The result is exactly 0 only
  // for an exact identity, which the identity and fallback checks rely on.
  double worst = 0;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
    {
      double s = 0;
      for (int k = 0; k < 4; k++)
        s += double(a.m[r][k]) * b.m[k][c];
      worst = std::max(worst, std::fabs(s - (r == c ? 1.0 : 0.0)));
    }
  return worst;
}
} // namespace

TEST(Matrix4, InverseMultipliesBackToIdentity)
{
  // A fixed seed makes the 500 matrices the same on every run.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n = 0; n < 500; n++)
  {
    // Diagonally dominant, so well conditioned.
    double a[4][4];
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
        a[r][c] = u(rng) + (r == c ? (u(rng) < 0 ? -5.0 : 5.0) : 0.0);
    Matrix4 m = from(a), inv;
    float det = 0;
    ASSERT_TRUE(matrix4_inverse(m, inv, det));
    EXPECT_LT(off_identity(m, inv), 1e-5) << n;
    EXPECT_LT(off_identity(inv, m), 1e-5) << n;
    // The tolerance is relative, 0.1 % of the determinant's magnitude, because determinants vary
    // widely across the random matrices.
    EXPECT_NEAR(det, matrix4_determinant(m), 1e-3 * std::fabs(matrix4_determinant(m)));

    DMatrix4 d, dinv;
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
        d.m[r][c] = a[r][c];
    double ddet = 0;
    // The double version must reach the identity to 1e-12, far tighter than the 1e-5 allowed in
    // float.
    ASSERT_TRUE(dmatrix4_inverse(d, dinv, ddet));
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++)
      {
        double s = 0;
        for (int k = 0; k < 4; k++)
          s += d.m[r][k] * dinv.m[k][c];
        EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(Matrix4, DeterminantAndSingularMatrices)
{
  // Triangular: the product of the diagonal; swapping two rows negates it.
  double tri[4][4] = {{2, 7, 1, 3}, {0, -3, 5, 1}, {0, 0, 4, 9}, {0, 0, 0, 0.5}};
  // An upper-triangular matrix has determinant 2 × −3 × 4 × 0.5 = −12, and swapping its first two
  // rows gives 12.
  EXPECT_DOUBLE_EQ(matrix4_determinant(from(tri)), 2 * -3 * 4 * 0.5);
  double swapped[4][4] = {{0, -3, 5, 1}, {2, 7, 1, 3}, {0, 0, 4, 9}, {0, 0, 0, 0.5}};
  EXPECT_DOUBLE_EQ(matrix4_determinant(from(swapped)), 12.0);

  Matrix4 id = matrix4_identity(), inv;
  float det = 0;
  ASSERT_TRUE(matrix4_inverse(id, inv, det));
  EXPECT_EQ(det, 1.0f);
  EXPECT_EQ(off_identity(inv, id), 0.0);

  const double zeroRow[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 0}, {5, 6, 7, 8}, {1, 0, 0, 1}};
  const double dependent[4][4] = {{1, 2, 3, 4}, {2, 1, 0, 1}, {3, 3, 3, 5}, {0, 0, 1, 1}}; // row 2 = row 0 + row 1
  const double zero[4][4] = {};
  // Each singular matrix must be refused by matrix4_inverse, and the fallback must then return the
  // exact identity.
  for (const auto *a : {&zeroRow, &dependent, &zero})
  {
    EXPECT_FALSE(matrix4_inverse(from(*a), inv, det));
    EXPECT_EQ(off_identity(matrix4_inverse_or_identity(from(*a)), id), 0.0);
  }
  DMatrix4 dz = {}, dout;
  double ddet = 0;
  EXPECT_FALSE(dmatrix4_inverse(dz, dout, ddet));
}

TEST(Matrix4, Reflection)
{
  struct Case
  {
    Plane3 plane;
    Point3 v, want;
  };
  const float s = 1 / sqrtf(2);
  const Case cases[] = {
    {{{0, 1, 0}, 0}, {1, 2, 3}, {1, -2, 3}},
    {{{1, 0, 0}, -2}, {5, 1, 1}, {-1, 1, 1}},      // plane x = 2
    {{{s, s, 0}, 0}, {1, 0, 7}, {0, -1, 7}},       // plane x + y = 0
    {{{0, 0, 1}, 1}, {0, 0, 0}, {0, 0, -2}},        // plane z = -1
  };
  for (const Case &c : cases)
  {
    Matrix4 m = matrix4_reflection(c.plane);
    float in[4] = {c.v.x, c.v.y, c.v.z, 1}, out[4] = {};
    // The point is a row vector with w = 1 multiplied on the left, in[k] × m[k][col], so the
    // translation of an offset plane sits in the bottom row. For the plane x = 2, the point x = 5
    // maps to 2 × 2 − 5 = −1.
    for (int col = 0; col < 4; col++)
      for (int k = 0; k < 4; k++)
        out[col] += in[k] * m.m[k][col];
    EXPECT_NEAR(out[0], c.want.x, 1e-6);
    EXPECT_NEAR(out[1], c.want.y, 1e-6);
    EXPECT_NEAR(out[2], c.want.z, 1e-6);
    // A reflection is affine, so w must stay exactly 1.
    EXPECT_EQ(out[3], 1.0f);
    // Reflecting twice is the identity.
    Matrix4 twice = {};
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 4; col++)
        for (int k = 0; k < 4; k++)
          twice.m[r][col] += m.m[r][k] * m.m[k][col];
    Matrix4 id = matrix4_identity();
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 4; col++)
        EXPECT_NEAR(twice.m[r][col], id.m[r][col], 1e-6);
  }
}
