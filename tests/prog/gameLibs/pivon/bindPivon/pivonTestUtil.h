// What the host-binding tests share: a fixture that opens the global VM through PivonVM (and
// closes it afterwards), capture of what the VM prints, and running script text.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace pivontest
{
// What the VM printed through capture since the test last cleared it.
inline std::string printed;

inline void capture(HPIVONVM, const char *fmt, ...)
{
  char buf[16384];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  printed += buf;
}

// The VM's last error as text ("<not a string>" otherwise); the stack is left as it was.
inline std::string last_error()
{
  HPIVONVM v = PivonVM::vm();
  PVInteger top = pv_gettop(v);
  pv_getlasterror(v);
  const char *s = nullptr;
  std::string res = pv_gettype(v, -1) == OT_STRING && pv_getstring(v, -1, &s) == PV_OK ? s : "<not a string>";
  pv_settop(v, top);
  return res;
}

// Compiles and runs the text with the root table as this; the result in *out when given.
inline bool run(const char *text, PivonObject *out = nullptr, const char *name = "test.nut")
{
  PivonObject closure, res;
  if (!PivonVM::compileText(text, closure, name))
    return false;
  if (!PivonVM::runClosure(closure, res))
    return false;
  if (out)
    *out = res;
  return true;
}

// Opens the global VM with its output captured; closes it afterwards.
class PivonVmTest : public ::testing::Test
{
protected:
  HPIVONVM v = nullptr;
  void SetUp() override
  {
    PivonVM::init(0);
    v = PivonVM::vm();
    ASSERT_NE(v, nullptr);
    pv_setprintfunc(v, &capture, &capture);
    printed.clear();
  }
  void TearDown() override
  {
    if (PivonVM::vm())
    {
      EXPECT_EQ(pv_gettop(PivonVM::vm()), 0) << "values left on the VM stack";
    }
    PivonVM::shutdown();
  }
  PivonObject &root() { return *PivonVM::rootTable(); }
};
} // namespace pivontest
