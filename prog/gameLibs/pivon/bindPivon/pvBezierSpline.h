// Catmull-Rom spline through control points, parameterised by arc length so that a point is
// found by its distance from the start.
#pragma once

#include "prog/engine2/ioSys/datablk/blkValueTypes.h"

// One cubic piece P(u) = sk0 + sk1 u + sk2 u^2 + sk3 u^3, u in [0, 1], with the map
// u(s) = k1 s + k2 s^2 + k3 s^3 from a length s inside the piece.
struct BezierSplineSegment
{
  float len, tlen; // arc length of the piece; length from the spline start to its end
  float k1, k2, k3;
  Point3 sk0, sk1, sk2, sk3;

  // Arc length from u = 0 to u (three-point Gauss-Legendre quadrature).
  float lengthTo(float u) const;
  // Fits k1..k3 to the lengths at u = 1/3, 2/3 and 1; a degenerate piece is zeroed.
  void fitLengthParameter();
};

struct BezierSpline
{
  bool closed = false;
  float len = 0;
  BezierSplineSegment *segments = nullptr; // from the default engine allocator
  int segCount = 0;

  BezierSpline() = default;
  BezierSpline(const BezierSpline &) = delete;
  BezierSpline &operator=(const BezierSpline &) = delete;
  ~BezierSpline();

  // Builds the segments through the n points; false (no segments, length 0) for n < 2.
  bool buildFromPoints(const Point3 *pts, int n, bool closed);
  // The segment holding the distance t and the local distance in it; null without segments.
  const BezierSplineSegment *findSegment(float t, float &s) const;
  // Point and derivative dP/du at the distance t; (0, 0, 0) without segments.
  Point3 getPoint(float t) const;
  Point3 getDir(float t) const;
};
