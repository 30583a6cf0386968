/*
 * Tests the native API for walking containers, free variables, environment binding, closure roots,
 * class member handles, helpers that work on object handles instead of stack slots, the _newmember
 * class hook, and host reference counts. The ApiMembersTest fixture adds push_script_result, which
 * compiles and runs a script and pushes its result, and call_at, which calls a stack closure with
 * the root table as this. Both use the VM's internal Push, Call and Pop around a base saved before
 * pushing this, then push the result through the API. Tests check result codes, the last error
 * text and the stack height after each failure.
 */
#include "script_vm/pvApi.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvCompiler.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
class ApiMembersTest : public VmInternalsTest
{
protected:
  ApiMembersTest() : VmInternalsTest(64) {}
  // Runs a script and pushes its result.
  void push_script_result(const char *src)
  {
    PVObjectPtr proto, res;
    // Compiles src into proto, a function prototype, failing the test with the compiler's error.
    ASSERT_TRUE(pv_compile_buffer(v, src, int64_t(strlen(src)), "test", proto, false)) << err();
    // The script closure is given a weak reference to the root table as its root.
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
    // The call's frame starts at the current top, where this is pushed as the only argument.
    int64_t base = v->_top;
    v->Push(v->_roottable);
    ASSERT_TRUE(v->Call(clo, 1, base, res, false)) << err();
    // Drops the pushed this before the result is pushed, so the stack grows by exactly one value.
    v->Pop();
    pv_pushobject(v, res);
  }
  // Calls the closure at idx with the root table as this; pushes the result.
  bool call_at(PVInteger idx)
  {
    // Maps an API index to a stack slot: -1 gives _top - 1, and 1 gives slot 0, counted from the
    // bottom of the stack.
    PVObjectPtr fn = v->StackAt(idx < 0 ? v->_top + idx : idx - 1), res;
    int64_t base = v->_top;
    v->Push(v->_roottable);
    bool ok = v->Call(fn, 1, base, res, false);
    v->Pop();
    pv_pushobject(v, res);
    return ok;
  }
  static int64_t return_this(PVVM *vm)
  {
    // Pushes argument 1, the this of the call, and returns 1 so that value becomes the result.
    pv_push(vm, 1);
    return 1;
  }
};

TEST_F(ApiMembersTest, NextWalksTablesAndArrays)
{
  pv_newarray(v, 0); // 1
  for (int64_t i = 10; i <= 30; i += 10)
  {
    pv_pushinteger(v, i);
    pv_arrayappend(v, 1);
  }
  // A null iterator starts the walk. Each pv_next pushes key and value above the iterator, and
  // popping both keeps the iterator on top for the next step.
  pv_pushnull(v);
  std::string seen;
  while (pv_next(v, 1) == PV_OK)
  {
    seen += std::to_string(int_at(-2)) + "=" + std::to_string(int_at(-1)) + " ";
    pv_pop(v, 2);
  }
  EXPECT_EQ(seen, "0=10 1=20 2=30 ");
  EXPECT_EQ(pv_gettop(v), 2) << "the iterator stays on the top";
  pv_settop(v, 0);

  pv_newtable(v);
  for (int64_t i = 1; i <= 3; i++)
  {
    pv_pushinteger(v, i);
    pv_pushinteger(v, i * i);
    pv_newslot(v, 1, 0);
  }
  v->RaiseError("marker");
  pv_pushnull(v);
  int64_t sum = 0, n = 0;
  while (pv_next(v, 1) == PV_OK)
  {
    // For keys 1..3 with squared values, the keys give 100+200+300 = 600 and the values give 1+4+9
    // = 14.
    sum += int_at(-2) * 100 + int_at(-1);
    n++;
    pv_pop(v, 2);
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(sum, 600 + 14);
  // The walk's end fails quietly, so the marker raised before it survives.
  EXPECT_EQ(err(), "marker") << "the end is no error";
  pv_settop(v, 0);

  pv_pushinteger(v, 1);
  pv_pushnull(v);
  EXPECT_EQ(pv_next(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "cannot iterate integer");
  pv_settop(v, 0);
}

TEST_F(ApiMembersTest, FreeVariablesOfNativeAndScriptClosures)
{
  pv_pushinteger(v, 1);
  pv_pushinteger(v, 2);
  // Free variables are taken from the top down: the 2 on top becomes variable 0 and the 1 below it
  // becomes variable 1.
  ASSERT_EQ(pv_newclosure(v, return_this, 2), PV_OK); // 1: free vars 2, 1
  // pv_getfreevariable pushes the value and returns the name, fixed for native closures. An index
  // past the count returns null without pushing.
  EXPECT_STREQ(pv_getfreevariable(v, 1, 0), "@NATIVE");
  EXPECT_EQ(int_at(-1), 2);
  pv_poptop(v);
  EXPECT_EQ(pv_getfreevariable(v, 1, 2), nullptr);
  EXPECT_EQ(pv_gettop(v), 1) << "nothing pushed";
  pv_pushinteger(v, 9);
  // pv_setfreevariable pops the value on top into the chosen variable.
  ASSERT_EQ(pv_setfreevariable(v, 1, 1), PV_OK);
  EXPECT_EQ(v->StackAt(0)._unVal.pNativeClosure->_outervalues[1]._unVal.nInteger, 9);
  pv_pushinteger(v, 9);
  EXPECT_EQ(pv_setfreevariable(v, 1, 2), PV_ERROR);
  EXPECT_EQ(err(), "invalid free var index");
  // The refused call above left its 9 on top, so index -1 here names an integer.
  EXPECT_EQ(pv_setfreevariable(v, -1, 0), PV_ERROR);
  EXPECT_EQ(err(), "unexpected type integer");
  EXPECT_EQ(pv_getfreevariable(v, -1, 0), nullptr);
  pv_settop(v, 0);

  // The returned closure captures the script local x, so its free variable 0 is named "x" and
  // holds 5.
  push_script_result("local x = 5\nreturn @() x");
  ASSERT_EQ(pv_gettype(v, 1), OT_CLOSURE);
  EXPECT_STREQ(pv_getfreevariable(v, 1, 0), "x");
  EXPECT_EQ(int_at(-1), 5);
  pv_poptop(v);
  pv_pushinteger(v, 7);
  ASSERT_EQ(pv_setfreevariable(v, 1, 0), PV_OK);
  ASSERT_TRUE(call_at(1)) << err();
  EXPECT_EQ(int_at(-1), 7) << "the closure sees the new value";
  pv_settop(v, 0);
}

TEST_F(ApiMembersTest, BindEnvMakesACopyWithAnotherThis)
{
  ASSERT_EQ(pv_newclosure(v, return_this, 0), PV_OK); // 1
  pv_newtable(v);                                      // 2: environment
  // The copy of the table on top is the environment that pv_bindenv pops.
  pv_push(v, 2);
  ASSERT_EQ(pv_bindenv(v, 1), PV_OK);
  ASSERT_EQ(pv_gettop(v), 3) << "environment popped, copy pushed";
  EXPECT_NE(v->StackAt(2)._unVal.pNativeClosure, v->StackAt(0)._unVal.pNativeClosure);
  EXPECT_EQ(v->StackAt(0)._unVal.pNativeClosure->_env, nullptr) << "the source is unchanged";
  // The bound copy returns the environment as this, while the source closure still gets the root
  // table from call_at.
  ASSERT_TRUE(call_at(3)) << err();
  EXPECT_EQ(v->Top()._unVal.pTable, v->StackAt(1)._unVal.pTable) << "this is the environment";
  ASSERT_TRUE(call_at(1)) << err();
  EXPECT_EQ(v->Top()._unVal.pTable, v->_roottable._unVal.pTable);
  pv_settop(v, 2);

  pv_pushinteger(v, 1);
  // The integer on top is refused as an environment, and position 2, a table, is refused as a
  // target.
  EXPECT_EQ(pv_bindenv(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "invalid environment");
  EXPECT_EQ(pv_bindenv(v, 2), PV_ERROR);
  EXPECT_EQ(err(), "the target is not a closure");
  pv_settop(v, 0);
}

TEST_F(ApiMembersTest, ClosureRoots)
{
  push_script_result("return @() 1"); // 1
  pv_newtable(v);                     // 2
  // pv_setclosureroot pops the table on top as the new root, and pv_getclosureroot pushes it back.
  pv_push(v, 2);
  ASSERT_EQ(pv_setclosureroot(v, 1), PV_OK);
  ASSERT_EQ(pv_getclosureroot(v, 1), PV_OK);
  EXPECT_EQ(v->Top()._unVal.pTable, v->StackAt(1)._unVal.pTable);
  pv_settop(v, 2);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_setclosureroot(v, 1), PV_ERROR);
  EXPECT_EQ(err(), "invalid type");
  EXPECT_EQ(pv_getclosureroot(v, 2), PV_ERROR);
  EXPECT_EQ(err(), "closure expected");
  pv_settop(v, 0);
}

TEST_F(ApiMembersTest, MemberHandlesReachFieldsAndMethods)
{
  pv_newclass(v, 0); // 1
  pv_pushstring(v, "field", -1);
  pv_pushinteger(v, 1);
  ASSERT_EQ(pv_newslot(v, 1, 0), PV_OK) << err();
  pv_pushstring(v, "shared", -1);
  pv_pushinteger(v, 2);
  // The last argument 1 makes "shared" a static member, while "field" is an instance field.
  ASSERT_EQ(pv_newslot(v, 1, 1), PV_OK) << err();
  // pv_freeze pushes a frozen handle at 2, and adding a slot through it is refused. pv_settop(v,
  // 1) then drops the handle, key and value.
  ASSERT_EQ(pv_freeze(v, 1), PV_OK);
  pv_pushstring(v, "other", -1);
  pv_pushinteger(v, 3);
  EXPECT_EQ(pv_newslot(v, 2, 0), PV_ERROR);
  EXPECT_EQ(err(), "trying to modify immutable 'class'");
  pv_settop(v, 1);

  HPVMEMBERHANDLE hf{}, hs{};
  pv_pushstring(v, "field", -1);
  // On success pv_getmemberhandle pops the name and fills the handle, whose _static tells the two
  // kinds apart.
  ASSERT_EQ(pv_getmemberhandle(v, 1, &hf), PV_OK);
  EXPECT_FALSE(hf._static);
  pv_pushstring(v, "shared", -1);
  ASSERT_EQ(pv_getmemberhandle(v, 1, &hs), PV_OK);
  EXPECT_TRUE(hs._static);
  EXPECT_EQ(pv_gettop(v), 1) << "the names are popped";
  pv_pushstring(v, "missing", -1);
  HPVMEMBERHANDLE hm{};
  EXPECT_EQ(pv_getmemberhandle(v, 1, &hm), PV_ERROR);
  EXPECT_EQ(err(), "wrong index");
  EXPECT_EQ(pv_gettop(v), 2) << "an unknown name stays";
  pv_poptop(v);

  ASSERT_EQ(pv_createinstance(v, 1), PV_OK); // 2
  pv_pushinteger(v, 50);
  // pv_setbyhandle pops the value into the instance's own field.
  ASSERT_EQ(pv_setbyhandle(v, 2, &hf), PV_OK);
  ASSERT_EQ(pv_getbyhandle(v, 2, &hf), PV_OK);
  EXPECT_EQ(int_at(-1), 50);
  ASSERT_EQ(pv_getbyhandle(v, 1, &hf), PV_OK);
  EXPECT_EQ(int_at(-1), 1) << "the class default is untouched";
  ASSERT_EQ(pv_getbyhandle(v, 2, &hs), PV_OK);
  EXPECT_EQ(int_at(-1), 2) << "static members come from the class";
  pv_settop(v, 2);

  pv_pushinteger(v, 3);
  // Position 3 holds an integer, which neither handle call accepts.
  EXPECT_EQ(pv_getbyhandle(v, 3, &hf), PV_ERROR);
  EXPECT_EQ(err(), "wrong type(expected class or instance)");
  EXPECT_EQ(pv_setbyhandle(v, 3, &hf), PV_ERROR);
  EXPECT_EQ(err(), "wrong type(expected class or instance)");
  pv_settop(v, 0);
}

TEST_F(ApiMembersTest, HandleHelpersWithoutTheStack)
{
  PVObjectPtr n, zero(int64_t(0)), nan(std::nanf("")), one(1.0f), tab(PVTable::Create(v->_ss, 0));
  // Null, integer zero and NaN are false, while 1.0 and a table are true.
  EXPECT_EQ(pv_objistrue(v, &n), 0);
  EXPECT_EQ(pv_objistrue(v, &zero), 0);
  EXPECT_EQ(pv_objistrue(v, &nan), 0);
  EXPECT_EQ(pv_objistrue(v, &one), 1);
  EXPECT_EQ(pv_objistrue(v, &tab), 1);

  PVObjectPtr two(int64_t(2)), s(v->NewString("a"));
  PVInteger r = 99;
  // pv_objequal returns 1 when the two values can be compared and puts their order in r: positive
  // for 2 against 1.0, and zero for equal values.
  ASSERT_EQ(pv_objequal(v, &two, &one, &r), 1) << "numbers of both kinds compare";
  EXPECT_GT(r, 0);
  ASSERT_EQ(pv_objequal(v, &two, &two, &r), 1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(pv_objequal(v, &two, &s, &r), 0) << "a number and a string cannot be compared";

  int tag = 0;
  // Userdata built directly and tagged by hand, to show pv_objgetuserdata reads payload and tag
  // without the stack.
  PVObjectPtr ud(PVUserData::Create(v->_ss, 4));
  ud._unVal.pUserData->_typetag = &tag;
  PVUserPointer p = nullptr, t = nullptr;
  ASSERT_EQ(pv_objgetuserdata(v, &ud, &p, &t), PV_OK);
  EXPECT_EQ(p, ud._unVal.pUserData->Payload());
  EXPECT_EQ(t, &tag);
  // A table is not userdata, so both outputs are written as null.
  EXPECT_EQ(pv_objgetuserdata(v, &tab, &p, &t), PV_ERROR);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(t, nullptr);
}
} // namespace

namespace
{
// Native _newmember hook. It is called with this, key, value and static flag and records "<key>
// static" or "<key> field" under "seen" in the registry table. It returns 0 without defining the
// member.
int64_t record_newmember(PVVM *v)
{
  // this, key, value, static flag
  EXPECT_EQ(pv_gettop(v), 4);
  const char *k = nullptr;
  pv_getstring(v, 2, &k);
  PVBool st = 0;
  pv_getbool(v, 4, &st);
  PVObjectPtr rec(v->NewString((std::string(k ? k : "?") + (st ? " static" : " field")).c_str()));
  v->_ss->_registry._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("seen")), rec);
  return 0;
}

TEST_F(ApiMembersTest, NewMemberHonoursTheClassHookUnlessRaw)
{
  pv_newclass(v, 0); // 1
  pv_pushstring(v, "_newmember", -1);
  pv_newclosure(v, record_newmember, 0);
  // Storing the hook under "_newmember" in the class makes pv_newmember call it.
  ASSERT_EQ(pv_newslot(v, 1, 0), PV_OK) << err();

  pv_pushstring(v, "m", -1);
  pv_pushinteger(v, 1);
  // The static flag 1 reaches the hook as its fourth argument, and the call consumes key and
  // value, leaving the class alone.
  ASSERT_EQ(pv_newmember(v, 1, 1), PV_OK) << err();
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pushregistrytable(v);
  pv_pushstring(v, "seen", -1);
  ASSERT_EQ(pv_rawget(v, -2), PV_OK);
  const char *s = nullptr;
  pv_getstring(v, -1, &s);
  EXPECT_STREQ(s, "m static");
  pv_settop(v, 1);
  pv_pushstring(v, "m", -1);
  // The lookup fails because the hook only records the name and never adds the member.
  EXPECT_EQ(pv_rawget(v, 1), PV_ERROR) << "the hook decided not to define it";

  pv_pushstring(v, "m", -1);
  pv_pushinteger(v, 1);
  // pv_rawnewmember skips the hook and defines "m" with value 1.
  ASSERT_EQ(pv_rawnewmember(v, 1, 0), PV_OK) << err();
  pv_pushstring(v, "m", -1);
  ASSERT_EQ(pv_rawget(v, 1), PV_OK);
  EXPECT_EQ(int_at(-1), 1);
  pv_settop(v, 1);

  pv_pushnull(v);
  pv_pushinteger(v, 1);
  EXPECT_EQ(pv_rawnewmember(v, 1, 0), PV_ERROR);
  EXPECT_EQ(err(), "null key");
  EXPECT_EQ(pv_gettop(v), 1) << "key and value are popped on failure too";
  pv_newtable(v);
  pv_pushstring(v, "k", -1);
  pv_pushinteger(v, 1);
  // A table target is refused and key and value are popped, leaving the class and table at 1 and
  // 2.
  EXPECT_EQ(pv_newmember(v, 2, 0), PV_ERROR);
  EXPECT_EQ(err(), "new member only works with classes");
  EXPECT_EQ(pv_gettop(v), 2);
  pv_settop(v, 0);
}
} // namespace

namespace
{
TEST_F(ApiMembersTest, HostReferencesPinValuesBeyondTheStack)
{
  static int released;
  released = 0;
  pv_newuserdata(v, 8);
  // Captureless lambda counting frees through the static counter, as the release hook of the
  // userdata.
  pv_setreleasehook(v, -1, [](void *, int64_t) -> int64_t {
    released++;
    return 0;
  });
  HPVOBJECT ud;
  // ud is a host-side copy of the stack value, so a host reference can outlive the stack slot.
  pv_getstackobj(v, -1, &ud);
  EXPECT_EQ(pv_getrefcount(v, &ud), 0);
  EXPECT_EQ(pv_getvmrefcount(v, &ud), 1) << "looking the count up pins nothing";
  // Two host references bring the host count from 0 to 2 while the VM count goes from 1 to 2, so
  // the host count is kept apart from the object's own count.
  pv_addref(v, &ud);
  pv_addref(v, &ud);
  EXPECT_EQ(pv_getrefcount(v, &ud), 2);
  EXPECT_EQ(pv_getvmrefcount(v, &ud), 2);
  pv_poptop(v);
  EXPECT_EQ(released, 0) << "the host reference keeps it";
  // The first release returns 0 and frees nothing. The second ends the last host reference,
  // returns 1 and runs the hook.
  EXPECT_EQ(pv_release(v, &ud), 0);
  EXPECT_EQ(released, 0);
  EXPECT_EQ(pv_release(v, &ud), 1);
  EXPECT_EQ(released, 1) << "the last host reference frees it";

  // Five distinct objects grow the table past its first 4 slots; every count is kept.
  HPVOBJECT objs[5];
  for (int i = 0; i < 5; i++)
  {
    pv_newtable(v);
    pv_getstackobj(v, -1, &objs[i]);
    // Object i gets i + 1 references, so objects 0..4 hold counts 1..5.
    for (int k = 0; k <= i; k++)
      pv_addref(v, &objs[i]);
  }
  EXPECT_EQ(v->_ss->_refs_table._numofslots, 8u);
  // Emptying the stack leaves every host count as it was.
  pv_settop(v, 0);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(pv_getrefcount(v, &objs[i]), i + 1);

  PVObjectPtr n(int64_t(3));
  // An integer is not counted: pv_addref leaves its count at 0 and pv_release returns 1.
  pv_addref(v, &n);
  EXPECT_EQ(pv_getrefcount(v, &n), 0);
  EXPECT_EQ(pv_release(v, &n), 1) << "values that are not counted";
  PVObjectPtr other(PVTable::Create(v->_ss, 0));
  // A table never passed to pv_addref returns 0 and keeps its one reference, held by other.
  EXPECT_EQ(pv_release(v, &other), 0) << "an unlisted value changes nothing";
  EXPECT_EQ(other._unVal.pTable->_uiRef, 1u);
  // The pinned tables stay referenced until close, which frees them.
}
} // namespace
