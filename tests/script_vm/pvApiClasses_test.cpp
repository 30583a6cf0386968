/*
 * Tests the native API for closure parameter checks and names, delegates, classes and instances,
 * type tags, userdata release hooks, weak references and cloning. Each test builds values on the
 * VM stack of the ApiClassesTest fixture. It checks the result code and, after each failure, the
 * exact text err() yields and often the stack height. Each test ends by emptying the stack with
 * pv_settop(v, 0), except the last, whose remaining pv_settop follows its final check.
 */
#include "script_vm/pvApi.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ApiClassesTest : public VmInternalsTest
{
protected:
  ApiClassesTest() : VmInternalsTest(64) {}
  // Native body that returns 0, used only to have a native closure on the stack for the
  // parameter-check calls.
  static int64_t noop(PVVM *) { return 0; }
};

TEST_F(ApiClassesTest, TypemasksSetTheParameterCheck)
{
  ASSERT_EQ(pv_newclosure(v, noop, 0), PV_OK);
  // pv_setparamscheck takes no index and acts on the closure on top, so nc stays the object each
  // case below changes.
  PVNativeClosure *nc = v->Top()._unVal.pNativeClosure;

  struct Case
  {
    const char *mask;
    PVRESULT rc;
    int64_t entries; // after the call
  };
  // The cases run in order, so each refused mask is checked against the list the last accepted one
  // left. That is 2 entries from "t|y|xs" for the first three refusals. Runs of spaces add no
  // entry: "s n  n" yields 3 entries and " ." yields 1.
  const Case cases[] = {
    {"t|y|xs", PV_OK, 2},  {"t|", PV_ERROR, 2}, {".|s", PV_ERROR, 2}, {"sz", PV_ERROR, 2},
    {"s|.", PV_OK, 1},     {"s n  n", PV_OK, 3}, {" .", PV_OK, 1},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(pv_setparamscheck(v, PV_MATCHTYPEMASKSTRING, c.mask), c.rc) << c.mask;
    EXPECT_EQ(int64_t(nc->_typecheck.size()), c.entries) << c.mask << ": a refused mask keeps the previous list";
    if (c.rc == PV_ERROR)
      EXPECT_EQ(err(), "invalid typemask");
    else
      EXPECT_EQ(nc->_nparamscheck, c.entries) << c.mask;
  }
  ASSERT_EQ(pv_setparamscheck(v, PV_MATCHTYPEMASKSTRING, "s|."), PV_OK);
  // After "s|.", entry 0 holds -1, that is all bits set.
  EXPECT_EQ(nc->_typecheck[0]._unVal.nInteger, -1) << "'.' through '|' admits every type";
  ASSERT_EQ(pv_setparamscheck(v, PV_MATCHTYPEMASKSTRING, "t|y|xs"), PV_OK);
  // The entry for "t|y|x" is the OR of the three type bits, cut to the low 24 bits.
  EXPECT_EQ(nc->_typecheck[0]._unVal.nInteger, int64_t(OT_TABLE | OT_CLASS | OT_INSTANCE) & 0xFFFFFF);

  // A null mask stores the count as given, here -2, and empties the list.
  ASSERT_EQ(pv_setparamscheck(v, -2, nullptr), PV_OK);
  EXPECT_EQ(nc->_nparamscheck, -2);
  EXPECT_EQ(nc->_typecheck.size(), 0u) << "a null mask clears the list";

  PVInteger np = 0, nf = 0;
  // np reads back the stored -2 and nf the zero free variables the closure was made with.
  ASSERT_EQ(pv_getclosureinfo(v, -1, &np, &nf), PV_OK);
  EXPECT_EQ(np, -2);
  EXPECT_EQ(nf, 0);

  // pv_getclosurename pushes the name, null here, so it is popped before the closure is named.
  ASSERT_EQ(pv_getclosurename(v, -1), PV_OK);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL) << "an unnamed native closure";
  pv_poptop(v);
  ASSERT_EQ(pv_setnativeclosurename(v, -1, "native_fn"), PV_OK);
  ASSERT_EQ(pv_getclosurename(v, -1), PV_OK);
  const char *s = nullptr;
  ASSERT_EQ(pv_getstring(v, -1, &s), PV_OK);
  EXPECT_STREQ(s, "native_fn");
  pv_settop(v, 0);

  // With an integer on top, each call fails with its own message for the same wrong type.
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_setparamscheck(v, 1, "s"), PV_ERROR);
  EXPECT_EQ(err(), "native closure expected");
  EXPECT_EQ(pv_setnativeclosurename(v, -1, "x"), PV_ERROR);
  EXPECT_EQ(err(), "the object is not a nativeclosure");
  np = nf = 7;
  EXPECT_EQ(pv_getclosureinfo(v, -1, &np, &nf), PV_ERROR);
  EXPECT_EQ(err(), "the object is not a closure");
  EXPECT_EQ(pv_getclosurename(v, -1), PV_ERROR);
  EXPECT_EQ(err(), "the target is not a closure");
  pv_settop(v, 0);
}

TEST_F(ApiClassesTest, DelegatesOfTablesAndUserdata)
{
  pv_newtable(v); // 1
  pv_newtable(v); // 2
  // The copy of table 2 on top is the delegate. pv_setdelegate pops it and makes it the delegate
  // of table 1, leaving the height at 2.
  pv_push(v, 2);
  ASSERT_EQ(pv_setdelegate(v, 1), PV_OK);
  EXPECT_EQ(pv_gettop(v), 2);
  pv_push(v, 1);
  // Making 1 the delegate of 2 would close a loop 1 -> 2 -> 1, so it is refused.
  EXPECT_EQ(pv_setdelegate(v, 2), PV_ERROR) << "1 already delegates to 2";
  // The message is compared exactly as the code raises it.
  EXPECT_EQ(err(), "delagate cycle");
  pv_poptop(v);
  // pv_getdelegate pushes the delegate, here table 2, and pushes null for a table with none.
  ASSERT_EQ(pv_getdelegate(v, 1), PV_OK);
  EXPECT_EQ(v->Top()._unVal.pTable, v->StackAt(1)._unVal.pTable);
  pv_poptop(v);
  ASSERT_EQ(pv_getdelegate(v, 2), PV_OK);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_poptop(v);

  pv_newuserdata(v, 4); // 3
  pv_pushinteger(v, 1);
  // Userdata refuses an integer as a delegate but takes a table just below.
  EXPECT_EQ(pv_setdelegate(v, 3), PV_ERROR);
  EXPECT_EQ(err(), "unexpected type userdata");
  pv_poptop(v);
  pv_push(v, 2);
  ASSERT_EQ(pv_setdelegate(v, 3), PV_OK);
  // Pushing null as the new delegate clears the delegate of table 1.
  pv_pushnull(v);
  ASSERT_EQ(pv_setdelegate(v, 1), PV_OK);
  EXPECT_EQ(v->StackAt(0)._unVal.pTable->_delegate, nullptr);

  pv_pushinteger(v, 1); // 4
  pv_newtable(v);
  EXPECT_EQ(pv_setdelegate(v, 4), PV_ERROR);
  EXPECT_EQ(err(), "unexpected type integer");
  pv_poptop(v);
  EXPECT_EQ(pv_getdelegate(v, 4), PV_ERROR);
  EXPECT_EQ(err(), "wrong type");
  pv_settop(v, 0);

  ASSERT_EQ(pv_getdefaultdelegate(v, OT_INTEGER), PV_OK);
  ASSERT_EQ(pv_getdefaultdelegate(v, OT_FLOAT), PV_OK);
  // Integers and floats get the same default delegate table, while user pointers have none.
  EXPECT_EQ(v->StackAt(0)._unVal.pTable, v->StackAt(1)._unVal.pTable) << "one table for numbers";
  EXPECT_EQ(pv_getdefaultdelegate(v, OT_USERPOINTER), PV_ERROR);
  EXPECT_EQ(err(), "the type doesn't have a default delegate");
  pv_settop(v, 0);
}

TEST_F(ApiClassesTest, ClassesInstancesTypeTagsAndUserPointers)
{
  int tag_base = 0, tag_other = 0, up = 0;
  ASSERT_EQ(pv_newclass(v, 0), PV_OK); // 1: base
  ASSERT_EQ(pv_settypetag(v, 1, &tag_base), PV_OK);
  pv_push(v, 1);
  // With the base copied on top, pv_newclass(v, 1) derives the new class from it.
  ASSERT_EQ(pv_newclass(v, 1), PV_OK); // 2: derived
  // The user-data size can only be set while no instance exists.
  ASSERT_EQ(pv_setclassudsize(v, 2, 16), PV_OK);
  EXPECT_EQ(pv_setclassudsize(v, 2, -1), PV_ERROR);
  EXPECT_EQ(err(), "negative size");
  // Creating an instance locks the class and its bases, so later size changes on either are
  // refused.
  ASSERT_EQ(pv_createinstance(v, 2), PV_OK); // 3
  EXPECT_EQ(pv_setclassudsize(v, 2, 8), PV_ERROR);
  EXPECT_EQ(err(), "the class is locked");
  EXPECT_EQ(pv_setclassudsize(v, 1, 8), PV_ERROR) << "bases are locked too";

  // pv_getbase pushes the base class, and null for a class without one.
  ASSERT_EQ(pv_getbase(v, 2), PV_OK);
  EXPECT_EQ(v->Top()._unVal.pClass, v->StackAt(0)._unVal.pClass);
  pv_poptop(v);
  ASSERT_EQ(pv_getbase(v, 1), PV_OK);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_poptop(v);
  ASSERT_EQ(pv_getclass(v, 3), PV_OK);
  EXPECT_EQ(v->Top()._unVal.pClass, v->StackAt(1)._unVal.pClass);
  pv_poptop(v);

  // instanceof: class at -2, instance at -1.
  pv_push(v, 1);
  pv_push(v, 3);
  // With the class at -2 and the instance at -1, pv_instanceof returns 1 for the base of the
  // instance's class and 0 for an unrelated class. It returns -1 with an error when the operands
  // are not a class and an instance.
  EXPECT_EQ(pv_instanceof(v), 1) << "the base class counts";
  pv_pop(v, 2);
  pv_newclass(v, 0);
  pv_push(v, 3);
  EXPECT_EQ(pv_instanceof(v), 0);
  pv_pop(v, 2);
  pv_pushinteger(v, 1);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_instanceof(v), -1);
  EXPECT_EQ(err(), "invalid param type");
  pv_pop(v, 2);

  // p starts non-null so that the check below shows the call wrote it.
  PVUserPointer p = &tag_other;
  ASSERT_EQ(pv_getinstanceup(v, 3, &p, nullptr), PV_OK);
  EXPECT_NE(p, nullptr) << "a class with a user-data size starts the pointer at its area";
  // The pointer set here replaces the one at the user-data area.
  ASSERT_EQ(pv_setinstanceup(v, 3, &up), PV_OK);
  ASSERT_EQ(pv_getinstanceup(v, 3, &p, &tag_base), PV_OK) << "the tag of a base matches";
  EXPECT_EQ(p, &up);
  p = nullptr;
  // With a tag that no class in the chain carries, the call writes p first and then fails.
  EXPECT_EQ(pv_getinstanceup(v, 3, &p, &tag_other), PV_ERROR);
  EXPECT_EQ(err(), "invalid type tag");
  EXPECT_EQ(p, &up) << "the pointer is written before the tag check";
  // Position 1 holds a class, not an instance, so the call fails and writes null to p.
  EXPECT_EQ(pv_getinstanceup(v, 1, &p, nullptr), PV_ERROR);
  EXPECT_EQ(err(), "the object is not a class instance");
  EXPECT_EQ(p, nullptr) << "a failed fetch writes null";
  EXPECT_EQ(pv_setinstanceup(v, 1, &up), PV_ERROR);
  EXPECT_EQ(err(), "the object is not a class instance");

  PVUserPointer tag = &up;
  ASSERT_EQ(pv_gettypetag(v, 3, &tag), PV_OK);
  // The instance's class, the derived class 2, was never tagged, so the base's tag is not reported
  // here.
  EXPECT_EQ(tag, nullptr) << "an instance reports its own class's tag";
  ASSERT_EQ(pv_gettypetag(v, 1, &tag), PV_OK);
  EXPECT_EQ(tag, &tag_base);
  // A known error is raised first, so the check below can show that a failed pv_gettypetag leaves
  // the last error alone while pv_settypetag raises its own.
  v->RaiseError("marker");
  pv_pushinteger(v, 1);
  tag = &up;
  EXPECT_EQ(pv_gettypetag(v, -1, &tag), PV_ERROR);
  EXPECT_EQ(tag, nullptr);
  EXPECT_EQ(err(), "marker") << "fails without an error";
  EXPECT_EQ(pv_settypetag(v, -1, &up), PV_ERROR);
  EXPECT_EQ(err(), "invalid object type");
  pv_settop(v, 0);
}

TEST_F(ApiClassesTest, UserdataTagsAndReleaseHooks)
{
  // The counters are static so that the captureless lambda below, which converts to a
  // PVRELEASEHOOK function pointer, can reach them.
  static int released;
  static int64_t released_size;
  released = 0;
  int tag = 0;
  void *payload = pv_newuserdata(v, 24);
  ASSERT_NE(payload, nullptr);
  ASSERT_EQ(pv_settypetag(v, -1, &tag), PV_OK);
  PVUserPointer p = nullptr, t = nullptr;
  ASSERT_EQ(pv_getuserdata(v, -1, &p, &t), PV_OK);
  EXPECT_EQ(p, payload);
  EXPECT_EQ(t, &tag);
  // Counts calls and keeps the size it is given, returning 0.
  PVRELEASEHOOK hook = [](void *, int64_t size) -> int64_t {
    released++;
    released_size = size;
    return 0;
  };
  pv_setreleasehook(v, -1, hook);
  EXPECT_EQ(pv_getreleasehook(v, -1), hook);
  // Popping the only reference frees the userdata at once, so the hook has already run once. For a
  // 24-byte request it receives 32.
  pv_poptop(v);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(released_size, 32) << "the hook receives the stored size";

  pv_pushinteger(v, 1);
  // A value that is not userdata takes no hook, and pv_getreleasehook then reports null.
  pv_setreleasehook(v, -1, hook); // ignored
  EXPECT_EQ(pv_getreleasehook(v, -1), nullptr);
  p = t = &tag;
  // p and t are preset to non-null so the check shows that the failure writes null to both.
  EXPECT_EQ(pv_getuserdata(v, -1, &p, &t), PV_ERROR);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(err(), "wrong argument type, expected 'userdata' got '1'");
  pv_settop(v, 0);
}

TEST_F(ApiClassesTest, WeakReferencesRememberTheFirstHandlesFlags)
{
  pv_newtable(v);            // 1
  ASSERT_EQ(pv_freeze(v, 1), PV_OK); // 2
  // pv_freeze pushed the frozen handle at 2. The weak reference made from it is the same object
  // the plain handle at 1 yields at 4.
  pv_weakref(v, 2);          // 3: first made from the frozen handle
  pv_weakref(v, 1);          // 4: the same weak reference
  EXPECT_EQ(pv_gettype(v, 3), OT_WEAKREF);
  EXPECT_EQ(v->StackAt(2)._unVal.pWeakRef, v->StackAt(3)._unVal.pWeakRef);
  ASSERT_EQ(pv_getweakrefval(v, 4), PV_OK);
  EXPECT_NE(v->Top()._flags & PVOBJ_FLAG_IMMUTABLE, 0) << "reads yield the flags it was made with";
  pv_settop(v, 4);

  pv_pushinteger(v, 5);
  // A plain value has nothing to refer to weakly, so the integer itself is pushed.
  pv_weakref(v, -1);
  PVInteger i = 0;
  ASSERT_EQ(pv_getinteger(v, -1, &i), PV_OK) << "plain values are pushed unchanged";
  EXPECT_EQ(i, 5);
  EXPECT_EQ(pv_getweakrefval(v, -1), PV_ERROR);
  EXPECT_EQ(err(), "the object must be a weakref");
  pv_settop(v, 4);

  // The referred table dies: the weak reference then reads null.
  pv_remove(v, 1);
  pv_remove(v, 1);
  ASSERT_EQ(pv_getweakrefval(v, 1), PV_OK);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_settop(v, 0);
}

TEST_F(ApiClassesTest, CloneCopiesTablesAndLeavesTheStackOnFailure)
{
  pv_newtable(v);
  pv_pushstring(v, "k", -1);
  pv_pushinteger(v, 3);
  // pv_newslot pops the key and value, leaving the table alone at 1.
  ASSERT_EQ(pv_newslot(v, 1, 0), PV_OK);
  // pv_clone pushes a distinct table at 2 holding the same key "k" with value 3.
  ASSERT_EQ(pv_clone(v, 1), PV_OK);
  EXPECT_NE(v->StackAt(0)._unVal.pTable, v->StackAt(1)._unVal.pTable);
  pv_pushstring(v, "k", -1);
  ASSERT_EQ(pv_rawget(v, 2), PV_OK);
  PVInteger i = 0;
  pv_getinteger(v, -1, &i);
  EXPECT_EQ(i, 3);
  pv_settop(v, 0);

  pv_newclass(v, 0);
  // Classes cannot be cloned, and the failure pushes nothing.
  EXPECT_EQ(pv_clone(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "cloning a class");
  EXPECT_EQ(pv_gettop(v), 1);
  pv_settop(v, 0);
}
} // namespace
