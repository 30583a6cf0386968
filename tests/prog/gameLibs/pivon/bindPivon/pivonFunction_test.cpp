/*
 * Tests PivonFunction, a callable bound to an environment object and a script function value. Host
 * arguments of several types are pushed as script values, and the template argument picks how the
 * result is read: a bool, an int, a PivonObject, or nothing with <>. A failed call reports through
 * the VM's handler and then throws PivonError. With a host error callback registered, it instead
 * returns the value a null result would give. Each case checks that the VM stack ends empty.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"

#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

using namespace pivontest;

namespace
{
class PivonFunctionTest : public PivonVmTest
{
};

TEST_F(PivonFunctionTest, CallsWithHostArgumentsAndReadsTheResult)
{
  ASSERT_TRUE(run(R"(
    ::calls <- []
    ::record <- function(...) { ::calls.append(vargv.len()); return vargv.len() > 0 ? vargv[0] : null }
    ::describe <- function(b, i, s, o) { return format("%s %d %s %d %s", b ? "yes" : "no", i, s, o.k, this.tag) }
  )"));
  PivonObject self = PivonVM::newTable();
  self.setSlot("tag", "me");
  // self becomes the call's this, which is how describe reads this.tag as "me".
  PivonFunction<PivonObject> describe(self, root().slotValue("describe"));
  PivonObject arg = PivonVM::newTable();
  arg.setSlot("k", 4);
  EXPECT_STREQ(describe(true, 7, "str", arg).asString(), "yes 7 str 4 me");

  PivonFunction<bool> asBool(root(), root().slotValue("record"));
  // record returns its first argument or null. So 1 reads as true, 0 as false, and no arguments
  // gives null, which reads as false.
  EXPECT_TRUE(asBool(1));
  EXPECT_FALSE(asBool(0));
  EXPECT_FALSE(asBool());
  PivonFunction<int> asInt(root(), root().slotValue("record"));
  EXPECT_EQ(asInt(41), 41);
  PivonFunction<> none(root(), root().slotValue("record"));
  none("a", "b");
  // Five calls were recorded: three through asBool, one through asInt and one through none. The
  // last recorded call got two arguments.
  EXPECT_EQ(root().slotValue("calls").length(), 5);
  EXPECT_EQ(root().slotValue("calls").intSlot(PVInteger(4)), 2);
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonFunctionTest, FailedCallThrowsAfterTheHandlerReportedAndRestoresTheStack)
{
  ASSERT_TRUE(run("::fails <- function(x) { throw \"inner \" + x }"));
  PivonFunction<bool> f(root(), root().slotValue("fails"));
  for (int i = 0; i < 100; i++)
  {
    // The capture is cleared on each pass, so the check below sees only this call's report.
    printed.clear();
    try
    {
      f(i);
      FAIL() << "no exception";
    }
    catch (const PivonError &e)
    {
      EXPECT_STREQ(e.message(), "PivonFunction<> call failed");
    }
    EXPECT_NE(printed.find("inner"), std::string::npos); // the VM's handler reported it first
  }
  EXPECT_EQ(pv_gettop(v), 0);
  // A value that cannot be called fails in the same way.
  PivonFunction<> notCallable(root(), PivonVM::newArray(0));
  EXPECT_THROW(notCallable(), PivonError);
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonFunctionTest, WithAHostCallbackAFailedCallAnswersAsForNull)
{
  ASSERT_TRUE(run("::fails <- function() { throw \"x\" }"));
  static int marker;
  // Storing a user pointer under "__error_handler" in the registry table is what
  // has_script_error_callback detects in this test.
  pv_pushregistrytable(v);
  pv_pushstring(v, "__error_handler", -1);
  pv_pushuserpointer(v, &marker);
  pv_newslot(v, -3, false);
  pv_pop(v, 1);
  ASSERT_TRUE(has_script_error_callback(v));
  PivonFunction<bool> f(root(), root().slotValue("fails"));
  // With the callback present, the failed call does not throw. It yields false for bool and a null
  // object for PivonObject.
  EXPECT_FALSE(f());
  PivonFunction<PivonObject> g(root(), root().slotValue("fails"));
  EXPECT_TRUE(g().isNullValue());
  EXPECT_EQ(pv_gettop(v), 0);
}
} // namespace
