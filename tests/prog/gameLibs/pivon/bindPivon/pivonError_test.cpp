/*
 * Tests PivonError, the exception type for script failures. A default-constructed error copies the
 * VM's last error text, reports code 1, clears nothing from the stack, and falls back to "unknown
 * error" when that error is not a string. The text constructor keeps the given pointer, while
 * format builds its own copy. The natives below throw after pushing values, to show that an
 * exception under a native call becomes a script error with the VM's stack and call counters back
 * where they were.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"

#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace pivontest;

namespace
{
class PivonErrorTest : public PivonVmTest
{
};

TEST_F(PivonErrorTest, FromTheLastErrorCopiesTheTextAndLeavesTheStack)
{
  pv_throwerror(v, "first failure");
  PivonError e;
  EXPECT_EQ(e.code, 1);
  // The message is a copy, so it stays readable after the VM's error changes or is reset below.
  EXPECT_STREQ(e.message(), "first failure");
  EXPECT_EQ(pv_gettop(v), 0);
  // The copy survives the VM's string going away.
  pv_throwerror(v, "second failure");
  pv_reseterror(v);
  EXPECT_STREQ(e.message(), "first failure");
  PivonError copy = e;
  // Assigning over an error made from other text must take the copied message, not keep "x".
  PivonError assigned("x");
  assigned = e;
  EXPECT_STREQ(copy.message(), "first failure");
  EXPECT_STREQ(assigned.message(), "first failure");
}

TEST_F(PivonErrorTest, NonStringLastErrorIsUnknownError)
{
  pv_newtable(v);
  pv_throwobject(v);
  PivonError e;
  EXPECT_STREQ(e.message(), "unknown error");
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonErrorTest, TextConstructorKeepsThePointerAndFormatCopies)
{
  // The array is static because the constructor stores the pointer itself; message() and vmText()
  // return that same address.
  static const char text[] = "PivonFunction<> call failed";
  PivonError e(text);
  EXPECT_EQ(e.message(), text);
  EXPECT_EQ(e.vmText(), text);
  // A 600-character argument checks that format keeps the whole formatted result.
  PivonError f = PivonError::format("n=%d %s", 5, std::string(600, 'y').c_str());
  EXPECT_EQ(std::string(f.message()), "n=5 " + std::string(600, 'y'));
}

TEST_F(PivonErrorTest, AThousandCaughtErrorsDoNotGrowTheStack)
{
  PVInteger top = pv_gettop(v);
  for (int i = 0; i < 1000; i++)
  {
    try
    {
      // Each pass sets a fresh last error, and the default-constructed PivonError reads it. A
      // thousand passes would show any value left on the stack per capture.
      pv_throwerror(v, "again");
      throw PivonError();
    }
    catch (const PivonError &e)
    {
      ASSERT_STREQ(e.message(), "again");
    }
  }
  EXPECT_EQ(pv_gettop(v), top);
}

// Natives that fail by throwing after pushing values.
PVInteger throws_pivon_error(HPIVONVM vm)
{
  // These ten pushes are left on the stack at the throw, so the VM must discard them when it turns
  // the exception into an error.
  for (int i = 0; i < 10; i++)
    pv_pushinteger(vm, i);
  throw PivonError("host refused");
}
PVInteger throws_std_exception(HPIVONVM vm)
{
  pv_pushinteger(vm, 1);
  throw std::runtime_error("bad host state");
}
PVInteger guarded_pivon_error(HPIVONVM vm)
{
  // pivon_native_guard runs the lambda and handles the PivonError it throws. The test expects its
  // formatted text to become the script error exactly.
  return pivon_native_guard(vm, [vm]() -> PVInteger {
    pv_pushinteger(vm, 1);
    throw PivonError::format("guarded %d", 3);
  });
}

TEST_F(PivonErrorTest, ExceptionsUnderANativeBecomeScriptErrorsWithFramesRestored)
{
  PivonObject fn;
  CreateFunctionInRoot(fn, &throws_pivon_error, "throwsPivon", nullptr);
  CreateFunctionInRoot(fn, &throws_std_exception, "throwsStd", nullptr);
  CreateFunctionInRoot(fn, &guarded_pivon_error, "guarded", nullptr);
  // The frame, native-call and metamethod counters are saved here, to show that 200 rounds of
  // throwing natives leave them unchanged.
  int64_t frames = v->_callsstacksize, natives = v->_nnativecalls, metas = v->_nmetamethodscall;
  PivonObject res;
  ASSERT_TRUE(run(R"(
    local msgs = []
    for (local i = 0; i < 200; i++) {
      try { throwsPivon() } catch (e) { if (i == 0) msgs.append(e) }
      try { throwsStd() } catch (e) { if (i == 0) msgs.append(e) }
      try { guarded() } catch (e) { if (i == 0) msgs.append(e) }
    }
    return msgs
  )",
    &res));
  ASSERT_EQ(res.length(), 3);
  // The unguarded PivonError comes through as a generic message, while the std::runtime_error
  // keeps its what() text and the guarded one keeps its own.
  EXPECT_NE(std::string(res.stringSlot(PVInteger(0))).find("native function raised an exception"), std::string::npos);
  EXPECT_NE(std::string(res.stringSlot(PVInteger(1))).find("bad host state"), std::string::npos);
  EXPECT_STREQ(res.stringSlot(PVInteger(2)), "guarded 3");
  EXPECT_EQ(v->_callsstacksize, frames);
  EXPECT_EQ(v->_nnativecalls, natives);
  EXPECT_EQ(v->_nmetamethodscall, metas);
  EXPECT_EQ(pv_gettop(v), 0);
  // An uncaught one reaches the host as a failed run.
  EXPECT_FALSE(run("guarded()"));
  EXPECT_EQ(last_error(), "guarded 3");
  EXPECT_EQ(pv_gettop(v), 0);
}
} // namespace
