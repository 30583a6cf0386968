/*
 * Tests PivonObject, the host-side holder of one VM reference. Copies, assignments and moves must
 * keep the VM's reference count equal to the number of holders. Typed reads convert or fall back
 * to defaults by value type, and setSlot reports refused writes without leaving values on the
 * stack. Other cases cover delegation, array editing, shallow cloning, userdata and blob slots,
 * instance pointers tied to type tags, iteration, and an object that outlives VM shutdown.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include "script_vm/pvStreamLib.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

using namespace pivontest;

namespace
{
class PivonObjectTest : public PivonVmTest
{
};

TEST_F(PivonObjectTest, CopiesAndAssignmentsHoldOneReferenceEach)
{
  PivonObject t = PivonVM::newTable();
  HPVOBJECT h = t.handle();
  // The one reference is t's own; the count checks below follow it as holders come and go.
  EXPECT_EQ(pv_getrefcount(v, &h), 1);
  {
    PivonObject c(t), d;
    d = t;
    // Self-assignment must leave the count unchanged, so c, d and t give exactly 3.
    d = d;
    EXPECT_EQ(pv_getrefcount(v, &h), 3);
    // The move hands over c's reference without adding one, so the count stays 3 and c becomes
    // null.
    PivonObject moved(std::move(c));
    EXPECT_TRUE(c.isNullValue());
    EXPECT_EQ(pv_getrefcount(v, &h), 3);
  }
  EXPECT_EQ(pv_getrefcount(v, &h), 1);
  t.assignInteger(7);
  // Giving t a plain integer releases its table reference, which brings the count to zero.
  EXPECT_EQ(pv_getrefcount(v, &h), 0);
  EXPECT_EQ(t.asInteger(), 7);
}

TEST_F(PivonObjectTest, ValueReadsFollowTheirTypes)
{
  PivonObject o;
  ASSERT_TRUE(run("return {s = \"text\", f = -2.75, i = 12, z = 0.0, n = -0.5, b = false, t = {}, nan = sqrt(-1.0)}", &o));
  EXPECT_STREQ(o.slotValue("s").asString(), "text");
  EXPECT_EQ(o.slotValue("s").length(), 4);
  EXPECT_EQ(o.slotValue("i").asString(), nullptr);
  // -2.75 reads as -2, so the float-to-integer read truncates toward zero.
  EXPECT_EQ(o.slotValue("f").asInteger(), -2);
  EXPECT_FLOAT_EQ(o.slotValue("i").asFloat(), 12.0f);
  EXPECT_EQ(o.slotValue("s").asInteger(), 0);
  EXPECT_TRUE(o.slotValue("i").isNumericValue());
  EXPECT_FALSE(o.slotValue("s").isNumericValue());
  // The table has eight slots; an integer reports length 0.
  EXPECT_EQ(o.length(), 8);
  EXPECT_EQ(o.slotValue("i").length(), 0);

  struct Case
  {
    const char *key;
    bool truth;
  } cases[] = {{"z", false}, {"n", true}, {"b", false}, {"t", true}, {"nan", false}, {"i", true}, {"missing", false}};
  for (const Case &c : cases)
    EXPECT_EQ(o.slotValue(c.key).asBool(), c.truth) << c.key;
  PivonObject zero;
  zero.assignInteger(0);
  EXPECT_FALSE(zero.asBool());
}

TEST_F(PivonObjectTest, SetSlotStoresEveryValueKindAndReportsFailures)
{
  PivonObject t = PivonVM::newTable();
  int marker = 0;
  EXPECT_TRUE(t.setSlot("i", -5));
  // 2 to the 40th does not fit in 32 bits, so this checks that the full PVInteger width is stored.
  EXPECT_TRUE(t.setSlot("l", PVInteger(1) << 40));
  EXPECT_TRUE(t.setSlot("f", 1.5f));
  EXPECT_TRUE(t.setSlot("s", "txt"));
  EXPECT_TRUE(t.setSlot("b", true));
  EXPECT_TRUE(t.setSlot("p", PVUserPointer(&marker)));
  EXPECT_TRUE(t.setSlot(PVInteger(3), "three"));
  // The key is the value of slot s ("txt"), and the value is t itself, so the table holds a
  // reference to itself under "txt".
  EXPECT_TRUE(t.setSlot(t.slotValue("s"), t));
  EXPECT_EQ(t.intSlot("i", 0), -5);
  EXPECT_EQ(t.intSlot("l", 0), PVInteger(1) << 40);
  EXPECT_FLOAT_EQ(t.floatSlot("f", 0), 1.5f);
  EXPECT_STREQ(t.stringSlot("s", nullptr), "txt");
  EXPECT_STREQ(t.stringSlot(PVInteger(3)), "three");
  EXPECT_TRUE(t.boolSlot("b", false));
  EXPECT_EQ(t.userPointerSlot("p"), &marker);
  EXPECT_EQ(t.slotValue("txt").valueType(), OT_TABLE);

  // Defaults for missing slots and slots of another type.
  EXPECT_EQ(t.intSlot("s", 42), 42);
  EXPECT_EQ(t.intSlot("nope", 42), 42);
  // With no default given, a missing integer slot reads as 0.
  EXPECT_EQ(t.intSlot(PVInteger(99)), 0);
  // A bool slot read as an integer gives 1 instead of the default 42.
  EXPECT_EQ(t.intSlot("b", 42), 1);
  EXPECT_FLOAT_EQ(t.floatSlot("s", 2.5f), 2.5f);
  EXPECT_STREQ(t.stringSlot("i", "def"), "def");
  EXPECT_TRUE(t.boolSlot("nope", true));
  EXPECT_EQ(t.userPointerSlot("i"), nullptr);

  // A frozen handle refuses the set and leaves the stack as it was.
  pv_pushobject(v, t.handle());
  ASSERT_EQ(pv_freeze(v, -1), PV_OK);
  PivonObject frozen;
  frozen.attachToStackValue(-1);
  pv_pop(v, 2);
  // A frozen table rejects the write. setSlot returns false and leaves the stack empty.
  EXPECT_FALSE(frozen.setSlot("x", 1));
  EXPECT_EQ(pv_gettop(v), 0);
  // An array has no slot 5; a number is no container.
  PivonObject arr = PivonVM::newArray(2);
  EXPECT_TRUE(arr.setSlot(PVInteger(1), 3));
  // newArray(2) has indices 0 and 1 only, so index 1 can be set but index 5 fails.
  EXPECT_FALSE(arr.setSlot(PVInteger(5), 3));
  PivonObject num;
  num.assignInteger(1);
  EXPECT_FALSE(num.setSlot("x", 1));
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonObjectTest, GettersUseDelegationAndRawGettersDoNot)
{
  PivonObject o;
  // The returned table's own slot is own. inherited is reachable only through its delegate d.
  ASSERT_TRUE(run("local d = {inherited = 3}; local t = {own = 1}; t.setdelegate(d); return t", &o));
  EXPECT_TRUE(o.hasSlot("inherited"));
  EXPECT_EQ(o.intSlot("inherited", 0), 3);
  // On success the object and the value stay on the stack, two values, for the caller to pop.
  EXPECT_TRUE(o.pushRawSlot("own"));
  EXPECT_EQ(pv_gettop(v), 2);
  pv_pop(v, 2);
  EXPECT_FALSE(o.pushRawSlot("inherited"));
  EXPECT_EQ(pv_gettop(v), 1); // the object stays for the caller
  pv_pop(v, 1);
  EXPECT_EQ(o.delegateTable().intSlot("inherited", 0), 3);
  // Setting a null delegate cuts t off from d, so inherited is no longer found.
  EXPECT_TRUE(o.setDelegateTable(PivonObject()));
  EXPECT_FALSE(o.hasSlot("inherited"));
  PivonObject arr = PivonVM::newArray(0);
  // Only tables take a delegate here; an array refuses it.
  EXPECT_FALSE(arr.setDelegateTable(PivonVM::newTable()));
}

TEST_F(PivonObjectTest, ArraysGrowShrinkReverseAndPop)
{
  PivonObject a = PivonVM::newArray(0);
  a.appendToArray(1);
  a.appendToArray(PVInteger(2));
  a.appendToArray(2.5f);
  a.appendToArray("s");
  a.appendToArray(true);
  a.appendToArray(PivonVM::newTable());
  EXPECT_EQ(a.length(), 6);
  // After reversing the six values, the table is first and the integer 1 is last.
  EXPECT_TRUE(a.reverseArray());
  EXPECT_EQ(a.slotValue(PVInteger(0)).valueType(), OT_TABLE);
  EXPECT_EQ(a.slotValue(PVInteger(5)).asInteger(), 1);
  PivonObject last = a.popArray(true);
  EXPECT_EQ(last.asInteger(), 1);
  // popArray(false) still removes an element but returns null, so the length falls from 5 to 4.
  EXPECT_TRUE(a.popArray(false).isNullValue());
  EXPECT_EQ(a.length(), 4);
  // growArray adds two elements (4 to 6); resizeArray sets the length outright.
  EXPECT_TRUE(a.growArray(2));
  EXPECT_EQ(a.length(), 6);
  EXPECT_TRUE(a.resizeArray(1));
  EXPECT_EQ(a.length(), 1);
  PivonObject t = PivonVM::newTable();
  t.appendToArray(1); // nothing for a table
  EXPECT_EQ(t.length(), 0);
  EXPECT_FALSE(t.resizeArray(3));
  // Popping an empty array returns null rather than failing.
  EXPECT_TRUE(PivonVM::newArray(0).popArray(true).isNullValue());
  EXPECT_TRUE(t.cloneValue().valueType() == OT_TABLE);
  // last holds the integer 1, and cloning it gives null in this test; only the table clones to a
  // table.
  EXPECT_TRUE(last.cloneValue().isNullValue());
}

TEST_F(PivonObjectTest, CloneIsShallow)
{
  PivonObject t;
  ASSERT_TRUE(run("return {inner = {}, x = 1}", &t));
  PivonObject c = t.cloneValue();
  c.setSlot("x", 2);
  EXPECT_EQ(t.intSlot("x", 0), 1);
  // Comparing the raw handle payloads shows that both tables share one inner table, so the clone
  // copied no nested values.
  EXPECT_EQ(c.slotValue("inner").handle()._unVal.raw, t.slotValue("inner").handle()._unVal.raw);
}

TEST_F(PivonObjectTest, UserDataAndBlobSlots)
{
  PivonObject t = PivonVM::newTable();
  int tagAnchor = 0;
  // This creates 24 bytes of userdata tagged with tagAnchor's address, which both userDataSlot and
  // typeTag return.
  ASSERT_TRUE(t.newUserDataSlot("ud", 24, &tagAnchor));
  PVUserPointer data = nullptr, tag = nullptr;
  ASSERT_TRUE(t.userDataSlot("ud", &data, &tag));
  EXPECT_EQ(tag, &tagAnchor);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(t.rawUserDataSlot("ud", &data));
  EXPECT_FALSE(t.userDataSlot("none", &data));
  // A failed lookup also sets the output pointer to null.
  EXPECT_EQ(data, nullptr);
  PVUserPointer udTag = nullptr;
  EXPECT_TRUE(t.slotValue("ud").typeTag(&udTag));
  EXPECT_EQ(udTag, &tagAnchor);

  pv_pushroottable(v);
  // The blob library is registered into the root table before any blob slot is made.
  ASSERT_EQ(pvstd_register_bloblib(v), 0);
  pv_pop(v, 1);
  ASSERT_TRUE(t.newBlobSlot("blob", 10));
  ASSERT_TRUE(t.newBlobSlot(PVInteger(4), 3));
  PVInteger len = 0;
  ASSERT_TRUE(t.blobSlot("blob", &data, &len));
  EXPECT_EQ(len, 10);
  // The host fills all ten bytes with 7; the script then reads the last one, index 9.
  memset(data, 7, 10);
  // The script sees the bytes the host wrote.
  root().setSlot("t", t);
  PivonObject byte;
  ASSERT_TRUE(run("return ::t.blob[9]", &byte));
  EXPECT_EQ(byte.asInteger(), 7);
  ASSERT_TRUE(t.blobSlot(PVInteger(4), &data, &len));
  EXPECT_EQ(len, 3);
  // A userdata slot is not a blob, so blobSlot refuses it.
  EXPECT_FALSE(t.blobSlot("ud", &data, &len));
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonObjectTest, InstancePointersFollowTheTypeTag)
{
  ASSERT_TRUE(run("class A {}; class B extends A {}"));
  int tagA = 0, other = 0, native = 0;
  PivonObject a = root().slotValue("A");
  pv_pushobject(v, a.handle());
  // Only A carries tagA. B extends A, so B's instance matches tagA through its base class.
  pv_settypetag(v, -1, &tagA);
  pv_pop(v, 1);
  PivonObject inst = PivonVM::newInstance(root().slotValue("B"));
  EXPECT_TRUE(inst.setInstancePointer(&native));
  EXPECT_EQ(inst.instancePointer(&tagA), &native);
  // A null tag skips the check; an unrelated tag gives null.
  EXPECT_EQ(inst.instancePointer(nullptr), &native);
  EXPECT_EQ(inst.instancePointer(&other), nullptr);
  EXPECT_EQ(last_error(), "<not a string>"); // the failure's error was reset
  EXPECT_FALSE(PivonVM::newTable().setInstancePointer(&native));
  PVUserPointer tag = nullptr;
  EXPECT_TRUE(a.typeTag(&tag));
  EXPECT_EQ(tag, &tagA);
  EXPECT_FALSE(PivonVM::newTable().typeTag(&tag));
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonObjectTest, IterationVisitsEveryEntryAndLeavesTwoValuesUntilEnd)
{
  PivonObject t;
  ASSERT_TRUE(run("return {a = 1, b = 2, c = 3}", &t));
  std::map<std::string, PVInteger> seen;
  ASSERT_TRUE(t.beginIteration());
  PivonObject k, val;
  while (t.nextIteration(k, val))
  {
    // During iteration the key and value stay on the stack, two values, until endIteration removes
    // them.
    EXPECT_EQ(pv_gettop(v), 2);
    seen[k.asString()] = val.asInteger();
  }
  t.endIteration();
  EXPECT_EQ(pv_gettop(v), 0);
  EXPECT_EQ(seen, (std::map<std::string, PVInteger>{{"a", 1}, {"b", 2}, {"c", 3}}));
  PivonObject n;
  n.assignInteger(3);
  // An integer cannot be iterated, and the refusal leaves nothing on the stack.
  EXPECT_FALSE(n.beginIteration());
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(PivonObjectTest, ObjectOutlivingShutdownOnlyResetsItsHandle)
{
  // The object lives on the heap so it can outlive the VM; after shutdown it reads as null, false
  // and length 0.
  auto *late = new PivonObject(PivonVM::newArray(2));
  PivonVM::shutdown();
  EXPECT_EQ(late->valueType(), OT_NULL); // inert without its VM
  EXPECT_FALSE(late->asBool());
  EXPECT_EQ(late->length(), 0);
  delete late;
  // The VM is started again and its print output goes back to capture, so later code finds a
  // running VM set up as before.
  PivonVM::init(0);
  pv_setprintfunc(PivonVM::vm(), &capture, &capture);
}
} // namespace
