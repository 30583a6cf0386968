// The string library: printf-style formatting, trimming, splitting, escaping, prefix and
// suffix tests, and the `regexp` class.
#pragma once

#include "script_vm/pvApi.h"

// The type tag of the `regexp` class; its methods accept only instances of a class tagged so.
extern const PVUserPointer pvstd_regexp_typetag;

// Adds the `regexp` class and the string functions to the table on the stack top; answers 0.
PVInteger pvstd_register_stringlib(HPIVONVM v);
