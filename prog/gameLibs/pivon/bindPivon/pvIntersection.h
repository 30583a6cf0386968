// Overlap tests of the engine math library: a screen point against a projected box, and
// triangles and segments against spheres and capless cylinders.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pvMathTypes.h"
#include "prog/gameLibs/pivon/bindPivon/pvMatrix4.h"

// True when p lies inside the projected silhouette of the box (corners v projected as v m,
// divided by w), the box centre lying in front (its projected z not negative). Empty box: false.
bool point_in_projected_box(const Point2 &p, const BBox3 &box, const Matrix4 &m);
// True when the squared distance from the sphere's centre to the triangle is below its r2.
bool triangle_sphere_overlap(const Point3 &p, const Point3 &q, const Point3 &r, const BSphere3 &s);
// True when the segment p0-p1 touches the cylinder of the radius around the segment a-b
// (the axis length is at least sqrt(0.1)).
bool segment_cylinder_overlap(const Point3 &p0, const Point3 &p1, const Point3 &a, const Point3 &b, float radius);
// True when the triangle touches that cylinder: an edge touches it, or the axis segment
// crosses the triangle.
bool triangle_cylinder_overlap(const Point3 &p, const Point3 &q, const Point3 &r, const Point3 &a, const Point3 &b,
  float radius);
