// The math library: single-precision math functions, the process's random-number generator
// and the constants RAND_MAX, PI and FLT_MAX as global script functions and values.
#pragma once

#include "script_vm/pvApi.h"

// Adds the math functions, then the constants, to the table on the stack top; answers 0.
PVInteger pvstd_register_mathlib(HPIVONVM v);
