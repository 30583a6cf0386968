// The default delegate of strings: length, conversions, slicing, searching, case mapping,
// placeholder substitution (the target of interpolated string literals), replace, join,
// concat and split.
#pragma once

#include "script_vm/pvSharedState.h"

// Registration list of the string delegate, ending with a null name.
extern const PVRegFunction pv_string_delegate_funcs[];
