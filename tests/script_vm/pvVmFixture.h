// The fixture every script VM test shares (it opens a VM and checks on close that nothing was
// left behind in the allocation context), reading integers off the VM's stack and capturing
// what scripts print.
#pragma once

#include "script_vm/pvApiCall.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// What the VM printed through capture_print (a print or error-print function) since the test
// last cleared it.
inline std::string captured_print;

inline void capture_print(PVVM *, const char *fmt, ...)
{
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  captured_print += buf;
}

// The integer at idx on the VM's stack (it must be one).
inline PVInteger int_at(PVVM *v, int64_t idx)
{
  PVInteger i = -12345;
  EXPECT_EQ(pv_getinteger(v, idx, &i), PV_OK);
  return i;
}

// Opens a VM (a 64-slot stack unless a derived fixture asks for another size); closing it must
// leave no block in the allocation context.
class HostVmTest : public ::testing::Test
{
protected:
  explicit HostVmTest(int64_t stack_size = 64) : stack_size_(stack_size) {}
  PVVM *v = nullptr;
  void SetUp() override
  {
    v = pv_open(stack_size_);
    ASSERT_NE(v, nullptr);
  }
  void TearDown() override
  {
    int64_t live = -1;
    pv_close(v, &live);
    EXPECT_EQ(live, 0) << "blocks left in the allocation context after close";
  }

private:
  int64_t stack_size_;
};
