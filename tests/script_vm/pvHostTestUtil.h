// What host-side tests of the script VM share: reading values and the last error through the
// host API, and a fixture that opens a VM and checks on close that nothing was left behind.
#pragma once

#include "script_vm/pvApiCall.h"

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

inline PVInteger int_at(PVVM *v, int64_t idx)
{
  PVInteger i = -12345;
  EXPECT_EQ(pv_getinteger(v, idx, &i), PV_OK);
  return i;
}

// Opens a VM with a 64-slot stack; closing it must leave no block in the allocation context.
class HostVmTest : public ::testing::Test
{
protected:
  PVVM *v = nullptr;
  void SetUp() override
  {
    v = pv_open(64);
    ASSERT_NE(v, nullptr);
  }
  void TearDown() override
  {
    int64_t live = -1;
    pv_close(v, &live);
    EXPECT_EQ(live, 0) << "blocks left in the allocation context after close";
  }
};
