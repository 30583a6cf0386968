// The base library seen from a host: the functions whose behaviour depends on who calls them
// (the host, a thread, a nested native) and the stack sizes of new threads.
#include "script_vm/pvApiCall.h"
#include "script_vm/pvBaseLib.h"

#include "pvHostTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class BaseLibTest : public HostVmTest
{
protected:
  // Compiles and calls a script with the root table as `this`; on success the result stays
  // on the top (the closure is removed).
  PVRESULT run(const char *src)
  {
    EXPECT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "host.nut", 1), PV_OK) << last_error(v);
    pv_pushroottable(v);
    PVRESULT r = pv_call(v, 1, 1, 0);
    pv_remove(v, r == PV_OK ? -2 : -1);
    return r;
  }

  // Pushes the root table's global `name`.
  void push_global(const char *name)
  {
    pv_pushroottable(v);
    pv_pushstring(v, name, -1);
    ASSERT_EQ(pv_get(v, -2), PV_OK) << name;
    pv_remove(v, -2);
  }
};

TEST_F(BaseLibTest, EveryFunctionIsANamedNativeInTheRootTable)
{
  const char *names[] = {"seterrorhandler", "setdebughook", "enabledebuginfo", "getstackinfos", "getroottable",
    "setroottable", "getconsttable", "setconsttable", "assert", "print", "error", "compilestring", "newthread",
    "suspend", "array", "type", "callee", "collectgarbage", "resurrectunreachable", "min", "max", "clamp", "freeze",
    "getobjflags"};
  for (const char *n : names)
  {
    push_global(n);
    ASSERT_EQ(pv_gettype(v, -1), OT_NATIVECLOSURE) << n;
    ASSERT_EQ(pv_getclosurename(v, -1), PV_OK);
    EXPECT_EQ(text_of(v, -1), n);
    pv_settop(v, 0);
  }
  // Threads share the root table and are not registered again.
  HPIVONVM t = pv_newthread(v, 20);
  ASSERT_NE(t, nullptr);
  pv_pushroottable(t);
  pv_pushroottable(v);
  EXPECT_TRUE(pv_getsize(v, -1) == pv_getsize(t, -1));
  pv_settop(v, 0);
}

TEST_F(BaseLibTest, CalleeAndStackInfosCalledStraightFromTheHost)
{
  // No script frame below the native: callee has nothing to answer.
  push_global("callee");
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 0), PV_ERROR);
  EXPECT_EQ(last_error(v), "no closure in the calls stack");
  pv_settop(v, 0);

  // Level 0 is the native itself; level 1 is beyond the call depth.
  for (PVInteger level : {0, 1})
  {
    push_global("getstackinfos");
    pv_pushroottable(v);
    pv_pushinteger(v, level);
    ASSERT_EQ(pv_call(v, 2, 1, 0), PV_OK) << last_error(v);
    if (level == 0)
    {
      ASSERT_EQ(pv_gettype(v, -1), OT_TABLE);
      pv_pushstring(v, "src", -1);
      ASSERT_EQ(pv_get(v, -2), PV_OK);
      EXPECT_EQ(text_of(v, -1), "NATIVE");
    }
    else
      EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
    pv_settop(v, 0);
  }
}

TEST_F(BaseLibTest, SuspendDeliversItsArgumentAndRefusesNestedNatives)
{
  const char *src = "local r = suspend(\"paused\")\nreturn r * 2";
  ASSERT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "s.nut", 0), PV_OK);
  pv_pushroottable(v);
  ASSERT_EQ(pv_call(v, 1, 1, 0), PV_OK) << last_error(v);
  EXPECT_EQ(pv_getvmstate(v), 2);
  EXPECT_EQ(text_of(v, -1), "paused");
  pv_pop(v, 1);
  pv_pushinteger(v, 21);
  ASSERT_EQ(pv_wakeupvm(v, 1, 1, 0, 0), PV_OK) << last_error(v);
  EXPECT_EQ(int_at(v, -1), 42);
  pv_settop(v, 0);

  // Through a metamethod called by a native (print -> _tostring) there is a native frame
  // in between: refused, and the error reaches the script.
  ASSERT_EQ(run("class S { function _tostring() { suspend(); return \"x\" } }\n"
                "try { print(S()) } catch (e) { return e }"),
    PV_OK)
    << last_error(v);
  EXPECT_EQ(text_of(v, -1), "cannot suspend through native calls/metamethods");
  EXPECT_EQ(pv_getvmstate(v), 0);
  pv_settop(v, 0);
}

TEST_F(BaseLibTest, NewThreadRunsItsFunctionOnAStackSizedFromThePrototype)
{
  ASSERT_EQ(run("return newthread(function(a) { return a * 3 })"), PV_OK) << last_error(v);
  HPIVONVM t = nullptr;
  ASSERT_EQ(pv_getthread(v, -1, &t), PV_OK);
  EXPECT_EQ(pv_getvmstate(t), 0);
  EXPECT_GE(int64_t(t->_stack.size()), 17);
  // The function waits on the thread's stack: call it there.
  ASSERT_EQ(pv_gettop(t), 1);
  EXPECT_EQ(pv_gettype(t, 1), OT_CLOSURE);
  pv_pushroottable(t);
  pv_pushinteger(t, 14);
  ASSERT_EQ(pv_call(t, 2, 1, 0), PV_OK) << last_error(t);
  EXPECT_EQ(int_at(t, -1), 42);
  pv_settop(v, 0);

  // A function with many locals gets twice its prototype's stack plus 2.
  std::string many = "return newthread(function() { local a0 = 0";
  for (int i = 1; i < 40; i++)
    many += ", a" + std::to_string(i) + " = " + std::to_string(i);
  many += "; return a39 })";
  ASSERT_EQ(run(many.c_str()), PV_OK) << last_error(v);
  ASSERT_EQ(pv_getthread(v, -1, &t), PV_OK);
  PVObject f;
  ASSERT_EQ(pv_getstackobj(t, 1, &f), PV_OK);
  int64_t protostack = f._unVal.pClosure->_function->_stacksize;
  EXPECT_GE(protostack, 40);
  EXPECT_EQ(int64_t(t->_stack.size()), protostack * 2 + 2);
  pv_settop(v, 0);

  // A native function has no prototype: the thread gets the minimum stack.
  ASSERT_EQ(run("return newthread(print)"), PV_OK) << last_error(v);
  ASSERT_EQ(pv_getthread(v, -1, &t), PV_OK);
  EXPECT_EQ(int64_t(t->_stack.size()), 17);
  EXPECT_EQ(pv_gettype(t, 1), OT_NATIVECLOSURE);
  pv_settop(v, 0);
}

TEST_F(BaseLibTest, ScriptsMayReplaceOrDeleteTheFunctions)
{
  ASSERT_EQ(run("::type <- @(x) \"mine\"\nlocal a = type(1)\ndelete ::min\n"
                "try { min(1, 2) } catch (e) { return a + \" \" + e }"),
    PV_OK)
    << last_error(v);
  EXPECT_EQ(text_of(v, -1), "mine the index 'min' does not exist");
}
} // namespace
