// Function, userdata and call delegates seen from a host: natives with free variables and
// typemasks, userdata `_call` lookup, and whether calls made by the delegates run the
// thread's error handler.
#include "script_vm/pvApiCall.h"

#include "pvHostTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
int handler_calls = 0;

PVInteger count_handler(PVVM *)
{
  handler_calls++;
  return 0;
}

PVInteger answer_free_var(PVVM *v)
{
  pv_pushinteger(v, 1);
  return 1;
}

class DelegatesFunctionTest : public HostVmTest
{
protected:
  void SetUp() override
  {
    HostVmTest::SetUp();
    handler_calls = 0;
  }

  // Compiles and calls a script with the root table as `this` and the raise-error flag off;
  // on success the result stays on the top.
  PVRESULT run(const char *src)
  {
    EXPECT_EQ(pv_compilebuffer(v, src, PVInteger(strlen(src)), "host.nut", 1), PV_OK) << last_error(v);
    pv_pushroottable(v);
    PVRESULT r = pv_call(v, 1, 1, 0);
    pv_remove(v, r == PV_OK ? -2 : -1);
    return r;
  }

  std::string run_text(const char *src)
  {
    if (run(src) != PV_OK)
      return "error: " + last_error(v);
    std::string s = text_of(v, -1);
    pv_pop(v, 1);
    return s;
  }

  // Sets the global `name` to the value on the top (popped).
  void set_global(const char *name)
  {
    pv_pushroottable(v);
    pv_pushstring(v, name, -1);
    pv_push(v, -3);
    ASSERT_EQ(pv_newslot(v, -3, false), PV_OK);
    pv_pop(v, 2);
  }
};

TEST_F(DelegatesFunctionTest, NativeClosureDescriptionAndFreeVariables)
{
  pv_pushstring(v, "captured", -1);
  ASSERT_EQ(pv_newclosure(v, answer_free_var, 1), PV_OK);
  ASSERT_EQ(pv_setparamscheck(v, 3, "sn"), PV_OK);
  ASSERT_EQ(pv_setnativeclosurename(v, -1, "nat"), PV_OK);
  set_global("nat");
  // "s" admits strings only, "n" integers and floats: the entries differ and are integers.
  EXPECT_EQ(run_text("local fi = nat.getfuncinfos(); local tc = fi.typecheck\n"
                     "return fi.native + \" \" + fi.name + \" \" + fi.paramscheck + \" \" + fi.freevars + \" \" +\n"
                     "  typeof tc[0] + \" \" + typeof tc[1] + \" \" + (tc[0] != tc[1]) + \" \" + (tc[0] & tc[1])"),
    "true nat 3 1 integer integer true 0");
  EXPECT_EQ(run_text("local fv = nat.getfreevar(0); return fv.name + \"=\" + fv.value"), "@NATIVE=captured");
  EXPECT_EQ(run_text("return nat.getfreevar(1)"), "error: Invalid free variable index");
}

TEST_F(DelegatesFunctionTest, UserdataDescribesItsDelegatesCallMetamethod)
{
  ASSERT_NE(pv_newuserdata(v, 8), nullptr);
  set_global("plain");
  ASSERT_NE(pv_newuserdata(v, 8), nullptr);
  ASSERT_EQ(run("return { function _call(env, a) { return a } }"), PV_OK);
  ASSERT_EQ(pv_setdelegate(v, -2), PV_OK);
  set_global("callable");
  // A userdata's delegate is looked up in full, so the delegate table's own methods answer
  // `callable.getfuncinfos` first; the userdata's method is called with it explicitly.
  EXPECT_EQ(run_text("return callable.getfuncinfos()"),
    "error: parameter 0 has an invalid type 'userdata' ; expected: 'table'");
  pv_pushobject(v, v->_ss->_userdata_default_delegate);
  pv_pushstring(v, "getfuncinfos", -1);
  ASSERT_EQ(pv_rawget(v, -2), PV_OK);
  set_global("userdata_getfuncinfos");
  pv_pop(v, 1);
  EXPECT_EQ(run_text("local fi = userdata_getfuncinfos.call(callable); return fi.name + \" \" + fi.parameters[2]"),
    "_call a");
  EXPECT_EQ(run_text("return typeof plain.getfuncinfos()"), "null");
  // An instance finds the metamethod through its class.
  EXPECT_EQ(run_text("class K { function _call(env) {} }; return typeof K().getfuncinfos()"), "table");
}

TEST_F(DelegatesFunctionTest, ProtectedCallsLeaveTheErrorHandlerAlone)
{
  ASSERT_EQ(pv_newclosure(v, count_handler, 0), PV_OK);
  pv_seterrorhandler(v);
  struct Case
  {
    const char *src;
    int handler_calls;
  };
  // The host call itself runs with the raise-error flag off, so every count comes from the
  // method's own call.
  const Case cases[] = {
    {"function bad() { throw \"bad\" } return bad.pcall(null)", 0},
    {"function bad() { throw \"bad\" } return bad.pacall([null])", 0},
    {"function bad() { throw \"bad\" } return bad.acall([null])", 1},
    {"class Bad { constructor() { throw \"bad\" } } return Bad.pcall(null)", 0},
    {"class Bad { constructor() { throw \"bad\" } } return Bad.acall([null])", 1},
  };
  for (const Case &c : cases)
  {
    handler_calls = 0;
    EXPECT_EQ(run(c.src), PV_ERROR) << c.src;
    EXPECT_EQ(last_error(v), "bad") << c.src;
    EXPECT_EQ(handler_calls, c.handler_calls) << c.src;
  }
}
} // namespace
