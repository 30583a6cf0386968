/*
 * Maps each param type code to its printed name and to the number of value-pool words it takes,
 * both by lookup in tables indexed by the code; codes outside 0 to TYPE_INT64 give "unknown" or 0.
 */
#include "prog/engine2/ioSys/datablk/dataBlockParamType.h"

static const char *const type_names[] = {
  "TYPE_NONE",
  "TYPE_STRING",
  "TYPE_INT",
  "TYPE_REAL",
  "TYPE_POINT2",
  "TYPE_POINT3",
  "TYPE_POINT4",
  "TYPE_IPOINT2",
  "TYPE_IPOINT3",
  "TYPE_BOOL",
  "TYPE_E3DCOLOR",
  "TYPE_MATRIX",
  "TYPE_INT64",
};

static const int type_pool_words[] = {0, 0, 0, 0, 2, 4, 4, 2, 4, 0, 0, 12, 2};

const char *datablock_param_type_name(int type)
{
  if (type < 0 || type > TYPE_INT64)
    return "unknown";
  return type_names[type];
}

int datablock_param_pool_words(int type)
{
  if (type < 0 || type > TYPE_INT64)
    return 0;
  return type_pool_words[type];
}
