/*
 * Checks the global VM wrapper in several areas. Init builds a root table with the math and string
 * libraries and an empty class registry, and a flag leaves those libraries out. Compiled closures
 * run with the root table or a given table as this, and compile or run failures leave the stack as
 * it was. The constructors for new values give the expected types. Objects from a closed VM, told
 * apart by its generation number, never touch reference counts in the next VM. printToStdout cuts
 * long lines. Fixture tests get their VM from PivonVmTest; the plain TEST cases call init and
 * shutdown themselves.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"

#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

using namespace pivontest;

namespace
{
class PivonVMTest : public PivonVmTest
{
};

// The registry has length 0 right after init, and the stack top of 0 shows that none of the
// accessors left values pushed.
TEST_F(PivonVMTest, InitMakesRootTableWithStdLibsAndEmptyClassRegistry)
{
  ASSERT_NE(PivonVM::rootTable(), nullptr);
  ASSERT_NE(PivonVM::classRegistry(), nullptr);
  EXPECT_EQ(root().valueType(), OT_TABLE);
  EXPECT_EQ(PivonVM::classRegistry()->valueType(), OT_TABLE);
  EXPECT_EQ(PivonVM::classRegistry()->length(), 0);
  // The math and string libraries are in the root table.
  EXPECT_TRUE(root().hasSlot("sqrt"));
  EXPECT_TRUE(root().hasSlot("format"));
  EXPECT_EQ(pv_gettop(v), 0);
}

// This is a plain TEST, so it opens the VM with the flag itself and must close it. After shutdown
// all three accessors give null, and a second shutdown with no VM open must do nothing.
TEST(PivonVMFlags, Flag8LeavesTheStandardLibrariesOut)
{
  PivonVM::init(PIVONVM_NO_STD_LIBS);
  EXPECT_FALSE(PivonVM::rootTable()->hasSlot("sqrt"));
  EXPECT_FALSE(PivonVM::rootTable()->hasSlot("format"));
  EXPECT_TRUE(PivonVM::rootTable()->hasSlot("print")); // the base library is the VM's own
  PivonVM::shutdown();
  EXPECT_EQ(PivonVM::vm(), nullptr);
  EXPECT_EQ(PivonVM::rootTable(), nullptr);
  EXPECT_EQ(PivonVM::classRegistry(), nullptr);
  PivonVM::shutdown(); // nothing without a VM
}

// One closure runs twice. Without a this argument, this.marker resolves in the root table, where
// the first script stored 5; with &self it reads self's slot, which is 9.
TEST_F(PivonVMTest, RunClosureWithoutThisUsesTheRootTable)
{
  ASSERT_TRUE(run("::marker <- 5"));
  PivonObject closure, res;
  ASSERT_TRUE(PivonVM::compileText("return this.marker", closure, "t"));
  ASSERT_TRUE(PivonVM::runClosure(closure, res));
  EXPECT_EQ(res.asInteger(), 5);
  PivonObject self = PivonVM::newTable();
  self.setSlot("marker", 9);
  ASSERT_TRUE(PivonVM::runClosure(closure, res, &self));
  EXPECT_EQ(res.asInteger(), 9);
}

// A compile error leaves the closure null and prints a message naming the file into the captured
// output. A thrown value makes runClosure return false and stays readable as the VM's last error.
// In both cases the stack is back at 0.
TEST_F(PivonVMTest, CompileAndRunFailuresLeaveTheStackAndReportTheError)
{
  PivonObject closure, res;
  EXPECT_FALSE(PivonVM::compileText("local x = = 2", closure, "bad.nut"));
  EXPECT_TRUE(closure.isNullValue());
  EXPECT_NE(printed.find("bad.nut"), std::string::npos);
  EXPECT_EQ(pv_gettop(v), 0);
  ASSERT_TRUE(PivonVM::compileText("throw \"boom\"", closure, "throw.nut"));
  EXPECT_FALSE(PivonVM::runClosure(closure, res));
  EXPECT_EQ(last_error(), "boom");
  EXPECT_EQ(pv_gettop(v), 0);
}

// newArray(3) gives three null elements, so index 2 exists and reads null.
TEST_F(PivonVMTest, NewValuesHaveTheirTypes)
{
  EXPECT_EQ(PivonVM::newTable().valueType(), OT_TABLE);
  PivonObject a = PivonVM::newArray(3);
  EXPECT_EQ(a.valueType(), OT_ARRAY);
  EXPECT_EQ(a.length(), 3);
  EXPECT_TRUE(a.slotValue(PVInteger(2)).isNullValue());
  EXPECT_EQ(PivonVM::newUserData(16).valueType(), OT_USERDATA);
  EXPECT_EQ(PivonVM::newNativeClosure([](HPIVONVM) -> PVInteger { return 0; }).valueType(), OT_NATIVECLOSURE);
  EXPECT_EQ(pv_gettop(v), 0);
}

// x reads 1, the class default, rather than the constructor's 2. A table passed where a class is
// expected surfaces as a C++ PivonError.
TEST_F(PivonVMTest, NewInstanceSkipsTheConstructorAndThrowsForNonClasses)
{
  ASSERT_TRUE(run("class C { x = 1; constructor() { x = 2 } }"));
  PivonObject inst = PivonVM::newInstance(root().slotValue("C"));
  EXPECT_EQ(inst.valueType(), OT_INSTANCE);
  EXPECT_EQ(inst.intSlot("x", -1), 1);
  EXPECT_THROW(PivonVM::newInstance(PivonVM::newTable()), PivonError);
  EXPECT_EQ(pv_gettop(v), 0);
}

// Trace: stale belongs to generation firstGen and is dead after shutdown. fresh starts at refcount
// 1. A copy of stale is null but keeps firstGen. Deleting stale releases nothing. Assigning fresh
// over staleCopySource drops the stale value without touching the new VM and adds one reference
// (2); reset returns it to 1.
TEST(PivonVMLifetime, ObjectOfAClosedVmReleasesNothingInTheNextOne)
{
  PivonVM::init(0);
  uint32_t firstGen = PivonVM::generation();
  auto *stale = new PivonObject(PivonVM::newTable());
  PivonObject staleCopySource = *stale;
  PivonVM::shutdown();
  EXPECT_FALSE(stale->isLive());

  PivonVM::init(0);
  EXPECT_NE(PivonVM::generation(), firstGen);
  // A value of the new VM that the host holds once.
  PivonObject fresh = PivonVM::newTable();
  HPVOBJECT h = fresh.handle();
  EXPECT_EQ(pv_getrefcount(PivonVM::vm(), &h), 1);
  // Copies and releases of the stale objects leave the new VM's reference table alone.
  PivonObject copy(*stale);
  EXPECT_TRUE(copy.isNullValue());
  EXPECT_EQ(copy.vmGeneration(), firstGen);
  delete stale;
  staleCopySource = fresh; // releasing the stale value on assignment
  EXPECT_EQ(pv_getrefcount(PivonVM::vm(), &h), 2);
  staleCopySource.reset();
  EXPECT_EQ(pv_getrefcount(PivonVM::vm(), &h), 1);
  PivonVM::shutdown();
}

// A second init closes the first VM, so its objects stop being live and the new root table is
// usable.
TEST(PivonVMLifetime, SecondInitClosesTheFirstVm)
{
  PivonVM::init(0);
  PivonObject first = PivonVM::newArray(1);
  PivonVM::init(0);
  ASSERT_NE(PivonVM::vm(), nullptr);
  EXPECT_FALSE(first.isLive());
  EXPECT_EQ(PivonVM::rootTable()->valueType(), OT_TABLE);
  PivonVM::shutdown();
}

// Each call ends its text with a newline. The 3000-character text comes out as 2047 characters, so
// longer output is cut at that length.
TEST(PivonVMPrint, PrintToStdoutWritesOneLine)
{
  testing::internal::CaptureStdout();
  PivonVM::printToStdout(nullptr, "a%d", 1);
  std::string long_text(3000, 'x');
  PivonVM::printToStdout(nullptr, "%s", long_text.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "a1\n" + std::string(2047, 'x') + "\n");
}
} // namespace
