// Tagged argument record of the type-safe formatter.
//
// Format calls take an array of these records and their count; each record says
// what it holds, so every conversion can adapt to the value it is given.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

class String;

enum FmtArgKind : int32_t
{
  FMT_NONE = 0,
  FMT_STR = 1,     // zero-terminated text
  FMT_INT = 2,     // signed 64-bit integer
  FMT_DOUBLE = 3,  // double
  FMT_COLOR = 4,   // packed colour: blue bits 0-7, green 8-15, red 16-23, alpha 24-31
  FMT_PTR = 5,     // any pointer
  FMT_COLOR4 = 6,  // -> 4 floats r, g, b, a
  FMT_COLOR3 = 7,  // -> 3 floats
  FMT_POINT2 = 8,  // -> 2 floats
  FMT_POINT3 = 9,  // -> 3 floats
  FMT_POINT4 = 10, // -> 4 floats
  FMT_IPOINT2 = 11, // -> 2 int32
  FMT_IPOINT3 = 12, // -> 3 int32
  FMT_IPOINT4 = 13, // -> 4 int32
  FMT_TMATRIX = 14, // -> 4 rows of 3 floats
  FMT_BBOX2 = 15,   // -> two Point2 (lower, upper)
  FMT_BBOX3 = 16,   // -> two Point3
  FMT_IBBOX2 = 17,  // -> two int 2-vectors
  FMT_IBBOX3 = 18,  // -> two int 3-vectors
};

struct FmtArg
{
  int32_t kind = FMT_NONE;
  union
  {
    const char *s;
    int64_t i;
    double d;
    uint32_t c;
    const void *p;
    uint64_t raw = 0;
  };

  constexpr FmtArg() : raw(0) {}

  // Texts: a null pointer becomes the empty text.
  FmtArg(const char *text) : kind(FMT_STR), s(text ? text : "") {}
  FmtArg(char *text) : FmtArg((const char *)text) {}
  FmtArg(const String &str);
  FmtArg(const std::string &str) : kind(FMT_STR), s(str.c_str()) {}

  // Integers of any width (and bool, char) are kind 2.
  template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  FmtArg(T v) : kind(FMT_INT), i((int64_t)v)
  {}
  FmtArg(float v) : kind(FMT_DOUBLE), d(v) {}
  FmtArg(double v) : kind(FMT_DOUBLE), d(v) {}

  // Any other pointer is kind 5.
  FmtArg(const void *ptr) : kind(FMT_PTR), p(ptr) {}
  FmtArg(std::nullptr_t) : kind(FMT_PTR), p(nullptr) {}

  // A record of the given kind pointing at a value (kinds 6-18) or holding a pointer.
  static FmtArg of(int32_t kind, const void *value)
  {
    FmtArg a;
    a.kind = kind;
    a.p = value;
    return a;
  }
  // Text pointer taken as it is, without the null check.
  static FmtArg rawText(const char *text)
  {
    FmtArg a;
    a.kind = FMT_STR;
    a.s = text;
    return a;
  }
  // Packed 32-bit colour, zero-extended.
  static FmtArg color(uint32_t packed)
  {
    FmtArg a;
    a.kind = FMT_COLOR;
    a.raw = packed;
    return a;
  }
};
