#pragma once
// How each of the twelve param types is passed, returned and stored. The tree
// code is written once over these traits: types whose value fits in 32 bits live
// in the param record, the others in the block's value pool.
#include <cstdint>
#include "prog/engine2/ioSys/datablk/dataBlockParamType.h"
#include "prog/engine2/ioSys/datablk/blkValueTypes.h"

template <int T>
struct BlkParamTraits;

// Value: what getters return; Arg: how setters take it; words: the components
// written to the value pool (0 for values held in the record).
#define BLK_PARAM_TRAITS(T, V, A, W) \
  template <>                        \
  struct BlkParamTraits<T>           \
  {                                  \
    using Value = V;                 \
    using Arg = A;                   \
    static constexpr int words = W;  \
  };
BLK_PARAM_TRAITS(TYPE_STRING, const char *, const char *, 0)
BLK_PARAM_TRAITS(TYPE_INT, int, int, 0)
BLK_PARAM_TRAITS(TYPE_REAL, float, float, 0)
BLK_PARAM_TRAITS(TYPE_POINT2, Point2, const Point2 &, 2)
BLK_PARAM_TRAITS(TYPE_POINT3, Point3, const Point3 &, 3)
BLK_PARAM_TRAITS(TYPE_POINT4, Point4, const Point4 &, 4)
BLK_PARAM_TRAITS(TYPE_IPOINT2, IPoint2, const IPoint2 &, 2)
BLK_PARAM_TRAITS(TYPE_IPOINT3, IPoint3, const IPoint3 &, 3)
BLK_PARAM_TRAITS(TYPE_BOOL, bool, bool, 0)
BLK_PARAM_TRAITS(TYPE_E3DCOLOR, E3DCOLOR, E3DCOLOR, 0)
BLK_PARAM_TRAITS(TYPE_MATRIX, TMatrix, const TMatrix &, 12)
BLK_PARAM_TRAITS(TYPE_INT64, int64_t, int64_t, 2)
#undef BLK_PARAM_TRAITS

template <int T>
using BlkValue = typename BlkParamTraits<T>::Value;
template <int T>
using BlkArg = typename BlkParamTraits<T>::Arg;

// Applies X to every param type code (for explicit instantiations).
#define BLK_FOR_EACH_PARAM_TYPE(X) \
  X(TYPE_STRING)                   \
  X(TYPE_INT)                      \
  X(TYPE_REAL)                     \
  X(TYPE_POINT2)                   \
  X(TYPE_POINT3)                   \
  X(TYPE_POINT4)                   \
  X(TYPE_IPOINT2)                  \
  X(TYPE_IPOINT3)                  \
  X(TYPE_BOOL)                     \
  X(TYPE_E3DCOLOR)                 \
  X(TYPE_MATRIX)                   \
  X(TYPE_INT64)
