/*
 * Tests CreateFunction and its InRoot and InTable forms, which register a raw VM callback under a
 * name, with a typemask the VM checks before the callback runs. count_args answers the number of
 * values it sees, so each successful case shows how many values, this included, passed the mask.
 * check_calls runs each call and compares either that count or the VM's error text.
 */
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace pivontest;

namespace
{
class CreateFunctionTest : public PivonVmTest
{
};

// Answers the number of values it was called with (this included).
PVInteger count_args(HPIVONVM vm)
{
  pv_pushinteger(vm, pv_gettop(vm));
  return 1;
}

struct CallCase
{
  const char *call;
  bool ok;
  PVInteger count;       // when ok
  const char *error;     // when not ok
};

// When ok and c.ok differ, only the first expectation reports, and neither the count nor the error
// text is compared.
void check_calls(const CallCase *cases, size_t n)
{
  for (size_t i = 0; i < n; i++)
  {
    const CallCase &c = cases[i];
    PivonObject res;
    bool ok = run((std::string("return ") + c.call).c_str(), &res);
    EXPECT_EQ(ok, c.ok) << c.call;
    if (ok && c.ok)
    {
      EXPECT_EQ(res.asInteger(), c.count) << c.call;
    }
    if (!ok && !c.ok)
    {
      EXPECT_EQ(last_error(), c.error) << c.call;
    }
  }
}

TEST_F(CreateFunctionTest, TypemaskStringChecksThisAndOneString)
{
  PivonObject fn;
  // The mask "s" adds an implicit this, so exactly 2 values are required. The this must be a
  // table, class or instance, as the .call(5, …) case shows.
  CreateFunctionInRoot(fn, &count_args, "takesString", "s");
  EXPECT_EQ(fn.valueType(), OT_NATIVECLOSURE);
  const CallCase cases[] = {
    {"takesString(\"a\")", true, 2, nullptr},
    {"takesString(1)", false, 0, "parameter 1 has an invalid type 'integer' ; expected: 'string'"},
    {"takesString()", false, 0, "wrong number of parameters (1 passed, 2 required)"},
    {"takesString(\"a\", \"b\")", false, 0, "wrong number of parameters (3 passed, 2 required)"},
    {"takesString.call(5, \"a\")", false, 0, "parameter 0 has an invalid type 'integer' ; expected: 'table|class|instance'"},
  };
  check_calls(cases, std::size(cases));
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(CreateFunctionTest, StarTakesAnythingAndNoTypemaskTakesThisAlone)
{
  PivonObject fn;
  CreateFunctionInRoot(fn, &count_args, "anything", "*");
  // Without a mask the function takes only this. The same fn object is reused, so it ends up
  // holding the second closure.
  CreateFunctionInRoot(fn, &count_args, "thisOnly", nullptr);
  const CallCase cases[] = {
    {"anything()", true, 1, nullptr},
    {"anything(1, \"x\", [], null, 2.5)", true, 6, nullptr},
    {"anything.call(7)", true, 1, nullptr},
    {"thisOnly()", true, 1, nullptr},
    {"thisOnly(1)", false, 0, "wrong number of parameters (2 passed, 1 required)"},
  };
  check_calls(cases, std::size(cases));
}

TEST_F(CreateFunctionTest, RegistersIntoTablesAndClassesWithTheStackRestored)
{
  PivonObject t = PivonVM::newTable(), fn;
  CreateFunctionInTable(fn, t, &count_args, "f", ".");
  // Comparing the raw handle values checks that the table slot holds the very closure returned in
  // fn.
  EXPECT_EQ(t.slotValue("f").handle()._unVal.raw, fn.handle()._unVal.raw);
  ASSERT_TRUE(run("class K {}"));
  // The mask "i" requires an instance as this. K().m(3) passes this plus 3, so the answer is 2.
  CreateFunctionInTable(fn, root().slotValue("K"), &count_args, "m", "i");
  PivonObject res;
  ASSERT_TRUE(run("return K().m(3)", &res));
  EXPECT_EQ(res.asInteger(), 2);
  pv_pushroottable(v);
  // CreateFunction registers into the table on top of the stack and leaves that table there. The
  // manual pop restores the stack.
  CreateFunction(fn, &count_args, "direct", "s");
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pop(v, 1);
  EXPECT_TRUE(root().hasSlot("direct"));
}

TEST_F(CreateFunctionTest, ABadTypemaskIsReportedAndNothingRegistered)
{
  PivonObject fn;
  try
  {
    // The mask "s|" is refused with a PivonError, and no slot is created.
    CreateFunctionInRoot(fn, &count_args, "broken", "s|");
    FAIL() << "no exception";
  }
  catch (const PivonError &e)
  {
    EXPECT_STREQ(e.message(), "CreateFunction: invalid typeMask 's|' for 'broken'.");
  }
  EXPECT_FALSE(root().hasSlot("broken"));
  EXPECT_THROW(CreateFunctionInRoot(fn, &count_args, "broken", "sq"), PivonError);
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(CreateFunctionTest, LongTypemaskIsCutTo63CharactersWithThePrefix)
{
  // Of a 70-character mask of dots, 58 entries fit after the five characters of "t|y|x".
  std::string mask(70, '.');
  PivonObject fn;
  CreateFunctionInRoot(fn, &count_args, "many", mask.c_str());
  std::string args;
  for (int i = 0; i < 58; i++)
    args += i ? ",0" : "0";
  PivonObject res;
  ASSERT_TRUE(run(("return many(" + args + ")").c_str(), &res));
  // The 58 arguments plus this make the 59 values the cut mask allows. One more argument is
  // refused.
  EXPECT_EQ(res.asInteger(), 59);
  EXPECT_FALSE(run(("return many(" + args + ",0)").c_str()));
  EXPECT_EQ(last_error(), "wrong number of parameters (60 passed, 59 required)");
}
} // namespace
