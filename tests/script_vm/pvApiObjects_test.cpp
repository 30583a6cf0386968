/*
 * Tests the native API calls that create tables, arrays, userdata, closures, classes and
 * instances, the array editing calls, and the slot calls: newslot, set and get, tryget, their raw
 * forms and slot deletion. Each failure is checked for its exact error text and for how many stack
 * values it leaves or pops, since this differs from call to call. The ApiObjectsTest fixture adds
 * array_text, which renders the array at an index as text. Tests end by emptying the stack.
 */
#include "script_vm/pvApi.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace
{
class ApiObjectsTest : public VmInternalsTest
{
protected:
  ApiObjectsTest() : VmInternalsTest(64) {}
  // The integers of the array at idx, as text, "n" for null.
  std::string array_text(PVInteger idx)
  {
    // Negative indices count from _top. Positive ones count from _stackbase, so index 1 with base
    // 0 gives slot 0.
    PVObjectPtr a = v->StackAt(idx < 0 ? v->_top + idx : v->_stackbase + idx - 1);
    std::string s;
    for (uint64_t i = 0; i < a._unVal.pArray->Size(); i++)
    {
      const PVObject &e = a._unVal.pArray->_values[i];
      // Any element that is not an integer prints as "n", which is how the nulls of a grown array
      // show up.
      s += e._type == OT_INTEGER ? std::to_string(e._unVal.nInteger) : "n";
      s += " ";
    }
    return s;
  }
};

TEST_F(ApiObjectsTest, NegativeSizesAreRefusedBeforeAllocating)
{
  // The empty array at 1 is the target of the resize case and must still be empty after all cases.
  pv_newarray(v, 0);
  struct Case
  {
    const char *what;
    std::function<bool()> call;
  };
  const Case cases[] = {
    {"table", [&] { return pv_newtableex(v, -1) == PV_ERROR; }},
    {"array", [&] { return pv_newarray(v, -2) == PV_ERROR; }},
    {"userdata", [&] { return pv_newuserdata(v, -8) == nullptr; }},
    {"closure", [&] { return pv_newclosure(v, [](PVVM *) -> int64_t { return 0; }, -1) == PV_ERROR; }},
    {"array resize", [&] { return pv_arrayresize(v, 1, -1) == PV_ERROR; }},
  };
  for (const Case &c : cases)
  {
    // The last error is cleared first, so each message checked must come from that case's own
    // call.
    v->_lasterror.Null();
    EXPECT_TRUE(c.call()) << c.what;
    EXPECT_EQ(err(), "negative size") << c.what;
    EXPECT_EQ(pv_gettop(v), 1) << c.what << ": nothing pushed";
  }
  EXPECT_EQ(pv_getsize(v, 1), 0);
}

TEST_F(ApiObjectsTest, CreationPushesTheNewObject)
{
  pv_newtable(v);
  ASSERT_EQ(pv_newtableex(v, 40), PV_OK);
  ASSERT_EQ(pv_newarray(v, 3), PV_OK);
  EXPECT_EQ(array_text(-1), "n n n ");
  void *p = pv_newuserdata(v, 10);
  ASSERT_NE(p, nullptr);
  // The payload is 8-byte aligned and its last byte, byte 9 of 10, reads zero.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(static_cast<unsigned char *>(p)[9], 0);
  // For a 10-byte request the reported size is 18.
  EXPECT_EQ(pv_getsize(v, -1), 18);
  const PVObjectType types[] = {OT_TABLE, OT_TABLE, OT_ARRAY, OT_USERDATA};
  for (PVInteger i = 1; i <= 4; i++)
    EXPECT_EQ(pv_gettype(v, i), types[i - 1]);
  pv_settop(v, 0);

  // Free variables: the top value goes into free variable 0.
  pv_pushstring(v, "A", -1);
  pv_pushstring(v, "B", -1);
  ASSERT_EQ(pv_newclosure(v, [](PVVM *) -> int64_t { return 0; }, 2), PV_OK);
  ASSERT_EQ(pv_gettop(v), 1);
  ASSERT_EQ(pv_gettype(v, 1), OT_NATIVECLOSURE);
  PVNativeClosure *nc = v->StackAt(0)._unVal.pNativeClosure;
  ASSERT_EQ(nc->_noutervalues, 2);
  // "B", pushed last, lands in variable 0, and "A" in variable 1.
  EXPECT_STREQ(nc->_outervalues[0]._unVal.pString->_val, "B");
  EXPECT_STREQ(nc->_outervalues[1]._unVal.pString->_val, "A");
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, ClassesDeriveFromAClassOnTheTopAndMakeInstances)
{
  pv_pushinteger(v, 1);
  // An integer on top is refused as a base, and the stack keeps its one value.
  EXPECT_EQ(pv_newclass(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "invalid base type");
  EXPECT_EQ(pv_gettop(v), 1) << "nothing changed";
  EXPECT_EQ(pv_createinstance(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "wrong argument type, expected 'class' got '1'");
  pv_settop(v, 0);

  ASSERT_EQ(pv_newclass(v, 0), PV_OK);
  PVClass *base = v->StackAt(0)._unVal.pClass;
  // The size is written straight into the base, and the derived class's instance below reports 16.
  base->_udsize = 16;
  pv_push(v, 1);
  ASSERT_EQ(pv_newclass(v, 1), PV_OK);
  ASSERT_EQ(pv_gettop(v), 2) << "the base is popped, the class pushed";
  PVClass *derived = v->StackAt(1)._unVal.pClass;
  EXPECT_EQ(derived->_base, base);
  ASSERT_EQ(pv_createinstance(v, 2), PV_OK);
  ASSERT_EQ(pv_gettype(v, -1), OT_INSTANCE);
  EXPECT_EQ(v->Top()._unVal.pInstance->_class, derived);
  EXPECT_EQ(pv_getsize(v, -1), 16);
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, ArrayOperations)
{
  // On an empty stack there is neither array nor value, so append fails.
  EXPECT_EQ(pv_arrayappend(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "not enough params in the stack");
  pv_newarray(v, 0);
  for (int64_t i = 1; i <= 6; i++)
  {
    pv_pushinteger(v, i);
    ASSERT_EQ(pv_arrayappend(v, 1), PV_OK);
  }
  EXPECT_EQ(pv_gettop(v), 1) << "append pops the value";
  EXPECT_EQ(array_text(1), "1 2 3 4 5 6 ");

  // A second argument of 1 pushes the removed last element, and 0 discards it. Two pops take 1..6
  // down to 1..4.
  ASSERT_EQ(pv_arraypop(v, 1, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 6) << "the popped element survives its removal";
  pv_poptop(v);
  ASSERT_EQ(pv_arraypop(v, 1, 0), PV_OK);
  EXPECT_EQ(pv_gettop(v), 1);
  ASSERT_EQ(pv_arrayreverse(v, 1), PV_OK);
  EXPECT_EQ(array_text(1), "4 3 2 1 ");
  // Removing index 1 of 4 3 2 1 gives 4 2 1. Index 3, the size, and -1 are out of range.
  ASSERT_EQ(pv_arrayremove(v, 1, 1), PV_OK);
  EXPECT_EQ(array_text(1), "4 2 1 ");
  EXPECT_EQ(pv_arrayremove(v, 1, 3), PV_ERROR);
  EXPECT_EQ(err(), "index out of range");
  EXPECT_EQ(pv_arrayremove(v, 1, -1), PV_ERROR);

  pv_pushinteger(v, 9);
  // Inserting at the size appends, while 5, past size 4, is refused.
  ASSERT_EQ(pv_arrayinsert(v, 1, 3), PV_OK) << "inserting at the size appends";
  EXPECT_EQ(array_text(1), "4 2 1 9 ");
  pv_pushinteger(v, 8);
  EXPECT_EQ(pv_arrayinsert(v, 1, 5), PV_ERROR);
  EXPECT_EQ(err(), "index out of range");
  EXPECT_EQ(pv_gettop(v), 1) << "the value is popped on failure too";
  pv_pushinteger(v, 7);
  ASSERT_EQ(pv_arrayinsert(v, 1, 0), PV_OK);
  EXPECT_EQ(array_text(1), "7 4 2 1 9 ");

  // Growing to 7 pads with nulls, and shrinking to 2 keeps the first two elements.
  ASSERT_EQ(pv_arrayresize(v, 1, 7), PV_OK);
  EXPECT_EQ(array_text(1), "7 4 2 1 9 n n ");
  ASSERT_EQ(pv_arrayresize(v, 1, 2), PV_OK);
  EXPECT_EQ(array_text(1), "7 4 ");
  ASSERT_EQ(pv_clear(v, 1), PV_OK);
  EXPECT_EQ(pv_getsize(v, 1), 0);
  EXPECT_EQ(pv_arraypop(v, 1, 1), PV_ERROR);
  EXPECT_EQ(err(), "empty array");
  EXPECT_EQ(pv_gettop(v), 1);

  pv_pushinteger(v, 3);
  EXPECT_EQ(pv_clear(v, -1), PV_ERROR);
  EXPECT_EQ(err(), "clear only works on table and array");
  EXPECT_EQ(pv_arrayreverse(v, -1), PV_ERROR);
  EXPECT_EQ(err(), "wrong argument type, expected 'array' got '3'");
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, NewSlotSetAndGetWithTheirErrors)
{
  pv_newtable(v); // 1
  pv_pushstring(v, "k", -1);
  // With only a key above the table there are too few values, and the key stays for the next step.
  EXPECT_EQ(pv_newslot(v, 1, 0), PV_ERROR);
  EXPECT_EQ(err(), "not enough params in the stack");
  pv_pushinteger(v, 5);
  ASSERT_EQ(pv_newslot(v, 1, 0), PV_OK);
  EXPECT_EQ(pv_gettop(v), 1);

  pv_pushnull(v);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_newslot(v, 1, 0), PV_ERROR);
  EXPECT_EQ(err(), "null is not a valid key");
  // A null key leaves both key and value, so the height stays at 3.
  EXPECT_EQ(pv_gettop(v), 3) << "failure leaves the stack";
  pv_settop(v, 1);

  pv_pushinteger(v, 4); // 2: not a container
  pv_pushstring(v, "k", -1);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_newslot(v, 2, 0), PV_ERROR);
  EXPECT_EQ(err(), "cannot add slot to 'integer'");
  pv_settop(v, 1);

  pv_pushstring(v, "k", -1);
  pv_pushinteger(v, 6);
  // pv_set replaces the existing "k", and pv_get pushes its value in place of the key.
  ASSERT_EQ(pv_set(v, 1), PV_OK);
  pv_pushstring(v, "k", -1);
  ASSERT_EQ(pv_get(v, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 6);
  pv_poptop(v);

  pv_pushstring(v, "absent", -1);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_set(v, 1), PV_ERROR) << "set does not create slots";
  EXPECT_EQ(err(), "the index 'absent' does not exist");
  // A failed set leaves key and value, while a failed get pops the key.
  EXPECT_EQ(pv_gettop(v), 3);
  pv_settop(v, 1);

  pv_pushstring(v, "absent", -1);
  EXPECT_EQ(pv_get(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "the index 'absent' does not exist");
  EXPECT_EQ(pv_gettop(v), 1) << "a missing key pops the key";

  v->RaiseError("earlier");
  pv_pushstring(v, "absent", -1);
  // pv_tryget fails on a missing key without raising, so the earlier error stays.
  EXPECT_EQ(pv_tryget(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "earlier") << "a quiet miss keeps the last error";
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pushstring(v, "k", -1);
  ASSERT_EQ(pv_tryget(v, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 6);
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, RawAccessAndTheImmutableHandle)
{
  pv_newtable(v); // 1
  pv_newtable(v); // 2: inner
  pv_pushstring(v, "inner", -1);
  pv_push(v, 2);
  ASSERT_EQ(pv_rawset(v, 1), PV_OK);
  pv_settop(v, 1);
  ASSERT_EQ(pv_freeze(v, 1), PV_OK); // 2: frozen handle of the same table
  // pv_freeze pushes a frozen handle at 2 and does not mark the plain handle at 1.
  EXPECT_EQ(v->StackAt(0)._flags & PVOBJ_FLAG_IMMUTABLE, 0) << "the slot read is unchanged";

  pv_pushstring(v, "inner", -1);
  ASSERT_EQ(pv_get(v, 2), PV_OK);
  EXPECT_NE(v->Top()._flags & PVOBJ_FLAG_IMMUTABLE, 0) << "get passes the frozen flag on";
  pv_poptop(v);
  pv_pushstring(v, "inner", -1);
  ASSERT_EQ(pv_rawget(v, 2), PV_OK);
  EXPECT_EQ(v->Top()._flags & PVOBJ_FLAG_IMMUTABLE, 0) << "rawget does not";
  pv_poptop(v);

  pv_pushstring(v, "x", -1);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_rawset(v, 2), PV_ERROR);
  EXPECT_EQ(err(), "trying to modify immutable 'table'");
  // Both refused writes through the frozen handle leave key and value, so the rawset through
  // handle 1 then consumes them and the height drops to 2.
  EXPECT_EQ(pv_gettop(v), 4) << "key and value stay";
  EXPECT_EQ(pv_set(v, 2), PV_ERROR);
  EXPECT_EQ(err(), "trying to modify immutable 'table'");
  ASSERT_EQ(pv_rawset(v, 1), PV_OK) << "another handle of the same table writes";
  EXPECT_EQ(pv_gettop(v), 2);

  pv_pushnull(v);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_rawset(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "null key");
  // Unlike the refused writes above, a null key makes pv_rawset pop key and value.
  EXPECT_EQ(pv_gettop(v), 2) << "a null key pops key and value";

  pv_pushstring(v, "x", -1);
  EXPECT_EQ(pv_rawdeleteslot(v, 2, 1), PV_ERROR);
  EXPECT_EQ(err(), "trying to modify immutable 'table'");
  // With the push flag 1, the old value 1 replaces the key on the stack. A missing key pushes null
  // instead.
  ASSERT_EQ(pv_rawdeleteslot(v, 1, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 1) << "the old value replaces the key";
  pv_pushstring(v, "x", -1);
  ASSERT_EQ(pv_rawdeleteslot(v, 1, 1), PV_OK) << "a missing key is no error";
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_settop(v, 2);

  pv_pushinteger(v, 3);
  EXPECT_EQ(pv_freeze(v, -1), PV_ERROR);
  EXPECT_EQ(err(), "Cannot freeze integer");
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, RawGetByContainerType)
{
  pv_newarray(v, 2); // 1
  pv_pushinteger(v, 0);
  pv_pushinteger(v, 10);
  // The array has two null elements, and index 0 gets 10.
  ASSERT_EQ(pv_rawset(v, 1), PV_OK);
  pv_pushfloat(v, 0.7f);
  ASSERT_EQ(pv_rawget(v, 1), PV_OK) << "float indices truncate";
  EXPECT_EQ(int_at(-1), 10);
  pv_poptop(v);

  struct Case
  {
    PVInteger container;
    std::function<void()> key;
    bool quiet;
    const char *error; // null: fails without touching the last error
  };
  pv_pushinteger(v, 1); // 2: not a container
  pv_newtable(v);       // 3
  // Each case pushes a key and calls the loud or quiet form on the array at 1, the integer at 2 or
  // the table at 3. A missing index fails quietly only in pv_rawtryget, a wrong key type raises in
  // both forms, and a non-container raises even in the quiet form.
  const Case cases[] = {
    {1, [&] { pv_pushstring(v, "a", -1); }, false, "invalid index type for an array"},
    {1, [&] { pv_pushstring(v, "a", -1); }, true, "invalid index type for an array"},
    {1, [&] { pv_pushinteger(v, 2); }, false, "the index doesn't exist"},
    {1, [&] { pv_pushinteger(v, 2); }, true, nullptr},
    {3, [&] { pv_pushstring(v, "none", -1); }, false, "the index doesn't exist"},
    {3, [&] { pv_pushstring(v, "none", -1); }, true, nullptr},
    {2, [&] { pv_pushinteger(v, 0); }, true, "rawget works only on array/table/instance and class"},
  };
  for (const Case &c : cases)
  {
    v->RaiseError("marker");
    c.key();
    EXPECT_EQ(c.quiet ? pv_rawtryget(v, c.container) : pv_rawget(v, c.container), PV_ERROR);
    EXPECT_EQ(err(), c.error ? c.error : "marker");
    EXPECT_EQ(pv_gettop(v), 3) << "every failure pops the key";
  }

  pv_pushinteger(v, 5);
  pv_pushinteger(v, 1);
  // Index 5 is past the array's size 2. This failure leaves key and value (height 5), while the
  // non-container failure below pops both (height 3).
  EXPECT_EQ(pv_rawset(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "the index '5' does not exist");
  EXPECT_EQ(pv_gettop(v), 5);
  EXPECT_EQ(pv_rawset(v, 2), PV_ERROR);
  EXPECT_EQ(err(), "rawset works only on array/table/class and instance");
  EXPECT_EQ(pv_gettop(v), 3);
  pv_settop(v, 0);
}

TEST_F(ApiObjectsTest, DeleteSlotThroughTheInterpreter)
{
  pv_newtable(v);
  pv_pushstring(v, "k", -1);
  pv_pushinteger(v, 42);
  ASSERT_EQ(pv_newslot(v, 1, 0), PV_OK);
  pv_pushnull(v);
  // A null key fails and stays on the stack, so it is popped by hand.
  EXPECT_EQ(pv_deleteslot(v, 1, 1), PV_ERROR);
  EXPECT_EQ(err(), "null is not a valid key");
  EXPECT_EQ(pv_gettop(v), 2) << "a null key stays";
  pv_poptop(v);
  pv_pushstring(v, "k", -1);
  // The flag 1 pushes the deleted value 42.
  ASSERT_EQ(pv_deleteslot(v, 1, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 42);
  pv_poptop(v);
  pv_pushstring(v, "k", -1);
  // Deleting the now missing "k" fails and pops the key.
  EXPECT_EQ(pv_deleteslot(v, 1, 0), PV_ERROR);
  EXPECT_EQ(pv_gettop(v), 1) << "a failed delete pops the key";
  pv_pushinteger(v, 1);
  pv_pushstring(v, "k", -1);
  EXPECT_EQ(pv_deleteslot(v, 2, 0), PV_ERROR);
  EXPECT_EQ(err(), "wrong argument type, expected 'table' got '1'");
  pv_settop(v, 0);
}
} // namespace
