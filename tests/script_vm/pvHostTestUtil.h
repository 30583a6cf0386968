// What host-side tests of the script VM share: reading values and the last error through the
// host API, and the fixture that opens a VM and checks on close that nothing was left behind.
#pragma once

#include "script_vm/pvApiCall.h"
#include "tests/script_vm/pvVmFixture.h"

#include <gtest/gtest.h>

#include <string>

inline std::string text_of(PVVM *v, int64_t idx)
{
  const char *s = nullptr;
  return pv_getstring(v, idx, &s) == PV_OK ? std::string(s) : "<not a string>";
}

// The thread's last error as text (the error value is popped again).
inline std::string last_error(PVVM *v)
{
  pv_getlasterror(v);
  std::string s = pv_gettype(v, -1) == OT_STRING ? text_of(v, -1) : "<not a string>";
  pv_pop(v, 1);
  return s;
}
