#pragma once
// Type codes of DataBlock params (4 bits in the param record), their printed
// names and the value-pool words each type occupies.

enum DataBlockParamType : int
{
  TYPE_NONE = 0,
  TYPE_STRING = 1,
  TYPE_INT = 2,
  TYPE_REAL = 3,
  TYPE_POINT2 = 4,
  TYPE_POINT3 = 5,
  TYPE_POINT4 = 6,
  TYPE_IPOINT2 = 7,
  TYPE_IPOINT3 = 8,
  TYPE_BOOL = 9,
  TYPE_E3DCOLOR = 10,
  TYPE_MATRIX = 11,
  TYPE_INT64 = 12,
};

// "TYPE_STRING" ... "TYPE_INT64"; "unknown" for codes above 12 (and below 0).
const char *datablock_param_type_name(int type);

// Words a param of the type takes in its block's value pool (0 for types whose
// value sits in the record; 4 for POINT3 and IPOINT3, whose fourth word is unused).
int datablock_param_pool_words(int type);
