// Exception traps around natives: script errors and C++ exceptions raised by natives (also
// natives that run script code themselves) are caught by the script's traps, and the frames,
// trap list, depth counters and stack top are back where they were.
#include "pvTestAsm.h"
#include "script_vm/pvBaseLib.h"
#include "script_vm/pvCompiler.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace
{
PVObjectPtr &arg(PVVM *v, int64_t n) { return v->_stack[uint64_t(v->_stackbase + n - 1)]; }

// throwcpp(kind): 0 throws std::runtime_error("boom"), 1 std::bad_alloc, 2 an int; it pushes
// a few values first so that the stack top has moved when it throws.
int64_t native_throwcpp(PVVM *v)
{
  int64_t kind = arg(v, 2)._unVal.nInteger;
  for (int i = 0; i < 20; i++)
    v->Push(PVObjectPtr(int64_t(i)));
  if (kind == 0)
    throw std::runtime_error("boom");
  if (kind == 1)
    throw std::bad_alloc();
  throw 42;
}

// callback(f): calls f with the root table as `this` and answers its result; a failed call
// fails the native with the callee's error.
int64_t native_callback(PVVM *v)
{
  PVObjectPtr f = arg(v, 2), res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  bool ok = v->Call(f, 1, base, res, false);
  v->Pop(1);
  if (!ok)
    return -1;
  v->Push(res);
  return 1;
}

class TrapTest : public VmInternalsTest
{
protected:
  void SetUp() override
  {
    VmInternalsTest::SetUp();
    if (HasFatalFailure())
      return;
    v->_ss->_printfunc = capture_print;
    captured_print.clear();
    add_native("throwcpp", native_throwcpp);
    add_native("callback", native_callback);
  }
  void add_native(const char *name, PVFUNCTION f)
  {
    v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString(name)),
      PVObjectPtr(PVNativeClosure::Create(v->_ss, f, 0)));
  }
  bool run(const std::string &src)
  {
    PVObjectPtr proto, res;
    if (!pv_compile_buffer(v, src.data(), int64_t(src.size()), "test.nut", proto, false))
      return false;
    PVObjectPtr clo(make_closure_from(proto));
    return run_closure(v, clo, {}, res);
  }
  PVObjectPtr make_closure_from(const PVObjectPtr &proto)
  {
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    return PVObjectPtr(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
  }
  void expect_clean_state()
  {
    EXPECT_EQ(v->_top, 0);
    EXPECT_EQ(v->_callsstacksize, 0);
    EXPECT_EQ(v->_nnativecalls, 0);
    EXPECT_EQ(v->_nmetamethodscall, 0);
    EXPECT_EQ(v->_netraps, 0);
  }
};

TEST_F(TrapTest, CppExceptionsBecomeCatchableScriptErrors)
{
  ASSERT_TRUE(run(R"(
    foreach (kind in [0, 1, 2]) {
      local before = 1
      try { throwcpp(kind); print("not reached\n") }
      catch (e) { print(kind + ": " + e + "\n") }
      print("after " + before + "\n")
    }
    // The same through a native that runs script code: the inner native's exception fails
    // the inner run, which fails the outer native, which the script's trap catches.
    try { callback(@() throwcpp(0)) } catch (e) { print("nested: " + e + "\n") }
    // A trap inside the callback catches it before the outer native sees anything.
    print(callback(function() { try { throwcpp(2) } catch (e) { return "inner caught" } }) + "\n")
  )")) << last_error(v);
  EXPECT_EQ(captured_print, "0: native function raised an exception: boom\nafter 1\n"
                     "1: native function raised an exception: std::bad_alloc\nafter 1\n"
                     "2: native function raised an exception\nafter 1\n"
                     "nested: native function raised an exception: boom\n"
                     "inner caught\n");
  expect_clean_state();
}

TEST_F(TrapTest, UncaughtCppExceptionLeavesTheThreadReusable)
{
  EXPECT_FALSE(run("local a = 1, b = 2\ncallback(@() callback(@() throwcpp(0)))"));
  EXPECT_EQ(last_error(v), "native function raised an exception: boom");
  expect_clean_state();
  // The thread still runs scripts normally afterwards.
  ASSERT_TRUE(run("print(callback(@() 6 * 7) + \"\\n\")")) << last_error(v);
  EXPECT_EQ(captured_print, "42\n");
  expect_clean_state();
}

TEST_F(TrapTest, ThrownValuesCrossNativesIntact)
{
  ASSERT_TRUE(run(R"(
    local t = {code = 7, list = [1, 2]}
    try { callback(function() { throw t }) }
    catch (e) { print((e == t) + " " + e.code + " " + e.list[1] + "\n") }
    try { callback(@() callback(@() null.x)) } catch (e) { print(e + "\n") }
    try { callback(function() { throw null }) } catch (e) { print(e + "\n") }
    // An error inside a native called from a try block, the block left by the error.
    local r = "unset"
    try { array(-1); r = "set" } catch (e) { print(e + " " + r + "\n") }
  )")) << last_error(v);
  EXPECT_EQ(captured_print, "true 7 2\nthe index 'x' does not exist\nnull\nnegative size unset\n");
  expect_clean_state();
}
} // namespace
