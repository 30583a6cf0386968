/*
 * Tests register_native_function, which wraps plain C++ functions so that scripts call them with
 * argument types checked and converted, and returns C++ results as script values. A returned
 * TestVec goes through the PivonBoundClass specialisation. pushCopy copies it onto the heap and
 * gives it to create_native_instance with release_vec as releaser. liveVecs counts copies alive,
 * so teardown can require that every one was released. Setup registers the class before the
 * functions, because pushCopy creates instances by the class name.
 */
#include "prog/gameLibs/pivon/bindPivon/pvNativeDispatch.h"

#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <string>

using namespace pivontest;

// A small bound class for the dispatcher tests.
struct TestVec
{
  float x = 0, y = 0;
};
namespace
{
// Only the address of this variable is used: it is the type tag that marks TestVec instances.
int testVecTag;
int liveVecs = 0;
// Frees one copy made by pushCopy and keeps liveVecs in step.
PVInteger release_vec(void *p, int64_t)
{
  delete static_cast<TestVec *>(p);
  liveVecs--;
  return 0;
}
} // namespace
template <>
struct PivonBoundClass<TestVec>
{
  static PVUserPointer typeTag() { return &testVecTag; }
  static const char *className() { return "TestVec"; }
  // If creating the instance fails, no instance owns the copy, so it is deleted here. liveVecs is
  // raised only on success, so every increment has a matching release.
  static bool pushCopy(HPIVONVM v, const TestVec &val)
  {
    auto *copy = new TestVec(val);
    if (!create_native_instance(v, className(), copy, &release_vec))
    {
      delete copy;
      return false;
    }
    liveVecs++;
    return true;
  }
};

namespace
{
std::string lastText;
int add(int a, int b) { return a + b; }
double half(double d) { return d / 2; }
bool negate(bool b) { return !b; }
const char *echo(const char *s) { return s; }
void remember(const char *s) { lastText = s; }
PVInteger typeOf(PivonObject o) { return PVInteger(o.valueType()); }
TestVec makeVec(float x, float y) { return TestVec{x, y}; }
float lengthSq(const TestVec &v) { return v.x * v.x + v.y * v.y; }
void scaleVec(TestVec *v, float k)
{
  v->x *= k;
  v->y *= k;
}
// The thrown PivonError reaches the script as an error carrying this message.
int refuses(int) { throw PivonError("refused by host"); }

class DispatchTest : public PivonVmTest
{
protected:
  void SetUp() override
  {
    PivonVmTest::SetUp();
    PivonObject cls;
    ASSERT_TRUE(register_native_class(v, cls, &testVecTag, "TestVec", nullptr));
    PivonObject &r = root();
    EXPECT_TRUE(register_native_function<&add>(r, "add"));
    EXPECT_TRUE(register_native_function<&half>(r, "half"));
    EXPECT_TRUE(register_native_function<&negate>(r, "negate"));
    EXPECT_TRUE(register_native_function<&echo>(r, "echo"));
    EXPECT_TRUE(register_native_function<&remember>(r, "remember"));
    EXPECT_TRUE(register_native_function<&typeOf>(r, "typeOf"));
    EXPECT_TRUE(register_native_function<&makeVec>(r, "makeVec"));
    EXPECT_TRUE(register_native_function<&lengthSq>(r, "lengthSq"));
    EXPECT_TRUE(register_native_function<&scaleVec>(r, "scaleVec"));
    EXPECT_TRUE(register_native_function<&refuses>(r, "refuses"));
  }
  void TearDown() override
  {
    // The base teardown runs first so the VM can release its instances before liveVecs is checked.
    PivonVmTest::TearDown();
    EXPECT_EQ(liveVecs, 0);
  }
};

TEST_F(DispatchTest, ArgumentsAreCheckedAndConverted)
{
  struct Case
  {
    const char *expr;
    const char *result; // tostring() of the result, or the error
    bool ok;
  } cases[] = {
    {"add(2, 3)", "5", true},
    {"add(2.9, 3)", "5", true},
    {"add(2, 3, \"extra\")", "5", true},
    {"add(2)", "Incorrect function argument", false},
    {"add(\"2\", 3)", "Incorrect function argument", false},
    {"add(true, 3)", "Incorrect function argument", false},
    {"half(3)", "1.5", true},
    {"negate(null)", "true", true},
    {"negate(0.0)", "true", true},
    {"negate(2)", "false", true},
    {"negate(\"x\")", "Incorrect function argument", false},
    {"echo(\"text\")", "text", true},
    {"echo(1)", "Incorrect function argument", false},
    {"typeOf([])", "134217792", true}, // OT_ARRAY
    {"lengthSq(makeVec(3, 4))", "25", true},
    {"lengthSq({})", "Incorrect function argument", false},
    {"lengthSq(TestVec())", "Incorrect function argument", false},
    {"refuses(1)", "refused by host", false},
  };
  for (const Case &c : cases)
  {
    PivonObject res;
    // Every result is passed through tostring(), so all cases compare as strings.
    bool ok = run((std::string("return (") + c.expr + ").tostring()").c_str(), &res);
    EXPECT_EQ(ok, c.ok) << c.expr;
    if (ok)
    {
      EXPECT_STREQ(res.asString(), c.result) << c.expr;
    }
    else
    {
      EXPECT_EQ(last_error(), c.result) << c.expr;
    }
  }
  // Neither successful nor failed calls may leave values on the VM stack.
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(DispatchTest, NoResultIsNullAndBoundValuesChangeInPlace)
{
  PivonObject res;
  ASSERT_TRUE(run("return remember(\"kept\")", &res));
  EXPECT_TRUE(res.isNullValue());
  EXPECT_EQ(lastText, "kept");
  // Scaling (1, 2) by 3 gives (3, 6), and its squared length is 9 + 36 = 45. The change shows up
  // in v itself.
  ASSERT_TRUE(run("local v = makeVec(1, 2); scaleVec(v, 3); return lengthSq(v)", &res));
  EXPECT_FLOAT_EQ(res.asFloat(), 45.0f);
  // The argument-type failure is a script error that traps catch.
  ASSERT_TRUE(run("try { add() } catch (e) { return e }", &res));
  EXPECT_STREQ(res.asString(), "Incorrect function argument");
}

TEST_F(DispatchTest, PushingABoundValueWithoutItsClassThrows)
{
  // The class is gone from the root table: the copy cannot be made.
  ASSERT_TRUE(run("delete ::TestVec"));
  EXPECT_FALSE(run("makeVec(1, 1)"));
  EXPECT_EQ(last_error(), "Push(): could not create INSTANCE copy of TestVec");
  EXPECT_EQ(pv_gettop(v), 0);
}
} // namespace
