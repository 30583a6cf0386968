// The default delegate of numbers (integers and floats; bools reach it through the
// typemasks) and the number conversions it shares with the string delegate.
#pragma once

#include "script_vm/pvSharedState.h"

// `tointeger` ([base]) of `this` (a bool, number or string) and `tofloat` of `this`; both
// are registered in the number and the string delegate.
int64_t pv_delegate_tointeger(PVVM *v);
int64_t pv_delegate_tofloat(PVVM *v);

// Registration list of the number delegate, ending with a null name.
extern const PVRegFunction pv_number_delegate_funcs[];
