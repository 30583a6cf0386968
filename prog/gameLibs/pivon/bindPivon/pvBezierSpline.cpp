/*
 * Builds a piecewise cubic curve through control points and lets callers sample it by distance
 * along the curve. buildFromPoints turns each pair of neighbouring points, together with one outer
 * neighbour on each side, into a segment's polynomial coefficients. It measures each segment by
 * Gauss-Legendre quadrature, fits a cubic that maps length inside the segment to the curve
 * parameter, and stores running totals in tlen. getPoint and getDir find the segment by binary
 * search over tlen, convert the local distance to u through that cubic, and evaluate the
 * polynomial or its derivative.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBezierSpline.h"

#include "prog/engine2/memory/memAlloc.h"

#include <cmath>
#include <cstring>

namespace
{
Point3 add(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 sub(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 mul(Point3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Three-point Gauss-Legendre nodes mapped to [0, 1]; the three weights add up to 1.
constexpr float GAUSS_NODES[3] = {0.11270166f, 0.5f, 0.88729835f};
constexpr float GAUSS_WEIGHTS[3] = {5.0f / 18, 8.0f / 18, 5.0f / 18};

// |P'(u)| of the segment.
float speed(const BezierSplineSegment &s, float u)
{
  // Expands |sk1 + 2 sk2 u + 3 sk3 u^2|^2 into a quartic in u, so it can be evaluated by Horner's
  // rule without building the derivative vector.
  float a = dot(s.sk1, s.sk1), b = 4 * dot(s.sk1, s.sk2), c = 4 * dot(s.sk2, s.sk2) + 6 * dot(s.sk1, s.sk3),
        d = 12 * dot(s.sk2, s.sk3), e = 9 * dot(s.sk3, s.sk3);
  float sq = (((e * u + d) * u + c) * u + b) * u + a;
  // Rounding can push the quartic slightly below zero near a zero of the derivative; clamping
  // keeps sqrtf from returning NaN.
  return sqrtf(sq > 0 ? sq : 0);
}

void zero_segment(BezierSplineSegment &s)
{
  s.len = s.k1 = s.k2 = s.k3 = 0;
  s.sk1 = s.sk2 = s.sk3 = Point3{0, 0, 0};
}
} // namespace

float BezierSplineSegment::lengthTo(float u) const
{
  float sum = 0;
  for (int i = 0; i < 3; i++)
    sum += GAUSS_WEIGHTS[i] * speed(*this, GAUSS_NODES[i] * u);
  // Substitutes x = u t, so the integral over [0, u] becomes u times a weighted sum over [0, 1].
  return sum * u;
}

void BezierSplineSegment::fitLengthParameter()
{
  // A piece this short, such as one between two equal points, would make the system below
  // singular; zeroing keeps sk0, so the piece evaluates to that constant point with a zero
  // direction.
  if (len < 1e-6f)
  {
    zero_segment(*this);
    return;
  }
  // u(s) = k1 s + k2 s^2 + k3 s^3 through (L1, 1/3), (L2, 2/3), (len, 1): a 3x3 linear system
  // solved by Cramer's rule in double precision.
  double s[3] = {lengthTo(1.0f / 3), lengthTo(2.0f / 3), len};
  double u[3] = {1.0 / 3, 2.0 / 3, 1.0};
  double m[3][3];
  for (int i = 0; i < 3; i++)
  {
    m[i][0] = s[i];
    m[i][1] = s[i] * s[i];
    m[i][2] = s[i] * s[i] * s[i];
  }
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  // A zero determinant makes every quotient infinite or NaN, and the check at the end then zeroes
  // the segment.
  double d = det3(m);
  float k[3];
  for (int c = 0; c < 3; c++)
  {
    double mc[3][3];
    memcpy(mc, m, sizeof(m));
    for (int i = 0; i < 3; i++)
      mc[i][c] = u[i];
    k[c] = float(det3(mc) / d);
  }
  k1 = k[0];
  k2 = k[1];
  k3 = k[2];
  // zero_segment also sets len to 0, so a rejected piece adds nothing to the running total in
  // buildFromPoints.
  if (std::isnan(k1) || std::isnan(k2) || std::isnan(k3) || std::isinf(k1) || std::isinf(k2) || std::isinf(k3))
    zero_segment(*this);
}

BezierSpline::~BezierSpline() { default_allocator->free(segments); }

bool BezierSpline::buildFromPoints(const Point3 *p, int n, bool closedFlag)
{
  if (n < 2)
  {
    default_allocator->free(segments);
    segments = nullptr;
    segCount = 0;
    len = 0;
    closed = false;
    return false;
  }
  // With only two points the result is always open.
  closed = closedFlag && n != 2;
  // Example: 4 points give 3 segments when open and 4 when closed, the last running from p[3] back
  // to p[0].
  int m = n - 1 + (closed ? 1 : 0);
  // The buffer is reused when the count matches, so rebuilding with the same number of points
  // allocates nothing.
  if (m != segCount)
  {
    default_allocator->free(segments);
    segments = static_cast<BezierSplineSegment *>(default_allocator->alloc(sizeof(BezierSplineSegment) * size_t(m)));
    segCount = m;
  }
  float total = 0;
  for (int i = 0; i < m; i++)
  {
    Point3 pb = p[i], pc = p[(i + 1) % n];
    // pa and pd are the outer neighbours: at the ends of an open curve the end point itself stands
    // in, and a closed curve wraps around. Example with n = 3 closed: segment 2 runs p2 → p0 with
    // pa = p1 and pd = p1.
    Point3 pa = i > 0 ? p[i - 1] : (closed ? p[n - 1] : p[0]);
    Point3 pd;
    if (i + 2 < n)
      pd = p[i + 2];
    else if (i == n - 2)
      pd = closed ? p[0] : p[i + 1];
    else // the closing segment from p[n-1] to p[0]
      pd = p[1];
    BezierSplineSegment &s = segments[i];
    s.sk0 = pb;
    // Catmull-Rom tangents (pc - pa)/2 at pb and (pd - pb)/2 at pc, written in power basis;
    // summing the coefficients gives P(1) = pc, and P'(1) works out to (pd - pb)/2.
    s.sk1 = mul(sub(pc, pa), 0.5f);
    s.sk2 = sub(add(add(mul(pc, 2), pa), mul(pb, -2.5f)), mul(pd, 0.5f));
    s.sk3 = add(mul(sub(pb, pc), 1.5f), mul(sub(pd, pa), 0.5f));
    s.len = s.lengthTo(1);
    s.fitLengthParameter();
    total += s.len;
    s.tlen = total;
  }
  len = total;
  return true;
}

const BezierSplineSegment *BezierSpline::findSegment(float t, float &s) const
{
  if (segCount < 1)
    return nullptr;
  int m = segCount;
  // A distance before the start, including a negative one, goes to the first segment, and param_at
  // then clamps u to 0.
  if (m == 1 || t <= segments[0].tlen)
  {
    s = t;
    return &segments[0];
  }
  // Likewise, anything from tlen[m-2] on goes to the last segment, and a distance past the
  // spline's length clamps to u = 1.
  if (t >= segments[m - 2].tlen)
  {
    s = t - segments[m - 2].tlen;
    return &segments[m - 1];
  }
  // t lies in (tlen[0], tlen[m-2]): the segment i with tlen[i-1] < t <= tlen[i].
  int lo = 0, hi = m - 1, pick = m - 1;
  while (hi >= lo)
  {
    int mid = (lo + hi) / 2;
    if (lo == mid)
    {
      pick = t <= segments[lo].tlen ? lo : hi;
      break;
    }
    if (t <= segments[mid].tlen)
    {
      if (t >= segments[mid - 1].tlen)
      {
        pick = mid;
        break;
      }
      hi = mid;
    }
    else
      lo = mid;
  }
  const BezierSplineSegment &seg = segments[pick];
  // tlen - len is the distance at which the picked segment starts.
  s = t - (seg.tlen - seg.len);
  return &seg;
}

namespace
{
float param_at(const BezierSplineSegment &seg, float s)
{
  // Horner form of k1 s + k2 s^2 + k3 s^3; the clamp keeps any overshoot of the fitted cubic at
  // the ends inside [0, 1].
  float u = ((seg.k3 * s + seg.k2) * s + seg.k1) * s;
  return u < 0 ? 0 : (u > 1 ? 1 : u);
}
} // namespace

Point3 BezierSpline::getPoint(float t) const
{
  float s = 0;
  const BezierSplineSegment *seg = findSegment(t, s);
  if (!seg)
    return {0, 0, 0};
  float u = param_at(*seg, s);
  return add(mul(add(mul(add(mul(seg->sk3, u), seg->sk2), u), seg->sk1), u), seg->sk0);
}

Point3 BezierSpline::getDir(float t) const
{
  float s = 0;
  const BezierSplineSegment *seg = findSegment(t, s);
  if (!seg)
    return {0, 0, 0};
  float u = param_at(*seg, s);
  // This is dP/du, not a unit vector, and its length varies along the piece.
  return add(mul(add(mul(seg->sk3, 3 * u), mul(seg->sk2, 2)), u), seg->sk1);
}
