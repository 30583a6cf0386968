#pragma once
// Shared helpers of the BLK store tests: an error pipe that keeps what it gets,
// the fatal switches cleared as the launcher runs, and sample values per type.
#include <cstring>
#include <string>
#include <vector>
#include "prog/engine2/ioSys/datablk/dataBlock.h"

struct CollectingPipe : DataBlock::IErrorReporterPipe
{
  struct Entry
  {
    std::string text;
    bool fatal;
  };
  std::vector<Entry> entries;
  void report(const char *text, bool fatal) override { entries.push_back({text, fatal}); }
  std::string last() const { return entries.empty() ? std::string() : entries.back().text; }
};

// Clears the four fatal switches for a scope (the launcher runs with them cleared).
struct BlkSwitchesCleared
{
  bool saved[4] = {blk_fatal_on_missing_file, blk_fatal_on_load_error, blk_fatal_on_type_error, blk_fatal_on_missing_param};
  bool savedAllow = blk_allow_type_change;
  BlkSwitchesCleared()
  {
    blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
  }
  ~BlkSwitchesCleared()
  {
    blk_fatal_on_missing_file = saved[0];
    blk_fatal_on_load_error = saved[1];
    blk_fatal_on_type_error = saved[2];
    blk_fatal_on_missing_param = saved[3];
    blk_allow_type_change = savedAllow;
  }
};

// Two distinct sample values of every param type.
template <int T>
BlkValue<T> blk_sample(int k)
{
  if constexpr (T == TYPE_STRING)
    return k == 0 ? "alpha" : "a considerably longer text value";
  else if constexpr (T == TYPE_INT)
    return k == 0 ? 7 : -9;
  else if constexpr (T == TYPE_REAL)
    return k == 0 ? 1.5f : -2.25f;
  else if constexpr (T == TYPE_POINT2)
    return k == 0 ? Point2{1, 2} : Point2{-3, 4.5f};
  else if constexpr (T == TYPE_POINT3)
    return k == 0 ? Point3{1, 2, 3} : Point3{-4, 5, 6.5f};
  else if constexpr (T == TYPE_POINT4)
    return k == 0 ? Point4{1, 2, 3, 4} : Point4{5, 6, 7, -8};
  else if constexpr (T == TYPE_IPOINT2)
    return k == 0 ? IPoint2{1, -2} : IPoint2{300, 400};
  else if constexpr (T == TYPE_IPOINT3)
    return k == 0 ? IPoint3{1, 2, -3} : IPoint3{7, 8, 9};
  else if constexpr (T == TYPE_BOOL)
    return k == 0;
  else if constexpr (T == TYPE_E3DCOLOR)
    return k == 0 ? E3DCOLOR{0x11223344u} : E3DCOLOR{0xAABBCCDDu};
  else if constexpr (T == TYPE_MATRIX)
  {
    TMatrix m{};
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 3; c++)
        m.m[r][c] = float(r * 3 + c + 1) * (k == 0 ? 1.f : -0.5f);
    return m;
  }
  else
    return k == 0 ? int64_t(5000000000LL) : int64_t(-7);
}

template <int T>
bool blk_same(const BlkValue<T> &a, const BlkValue<T> &b)
{
  if constexpr (T == TYPE_STRING)
    return a && b && strcmp(a, b) == 0;
  else
    return memcmp(&a, &b, sizeof(a)) == 0;
}
