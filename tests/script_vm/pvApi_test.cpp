/*
 * Exercises the host-facing pv_ API of the script VM through gtest cases, mostly on a fixture that
 * opens a VM with a 16-slot stack. The fixture helpers can install a native as a root-table
 * global, compile and run a script with the root table as `this`, or call a native straight from
 * the host with integer arguments. Each helper pushes `this` at the current top, records that slot
 * as the call base and pops what it pushed, so the host's stack top is the same after the call.
 * The cases cover VM and thread lifetime, host pointers and release hooks, index rules and stack
 * growth, typed pushes and reads with their outputs on failure, and truth values, sizes and
 * hashes. They also cover metamethod-driven typeof and tostring, comparison, root and constant
 * table replacement, and the plain handle accessors.
 */
#include "script_vm/pvApi.h"

#include "script_vm/pvClass.h"
#include "script_vm/pvCompiler.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"

#include "tests/script_vm/pvVmFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace
{
std::string last_error(PVVM *v)
{
  return v->_lasterror._type == OT_STRING ? std::string(v->_lasterror._unVal.pString->_val) : "<none>";
}

// Fixture whose helpers build closures directly on the VM's shared state and drive calls through
// the VM's Push/Call/Pop, bypassing the pv_ call API.
class ApiTest : public HostVmTest
{
protected:
  // A small stack, so that growth is exercised without huge counts.
  ApiTest() : HostVmTest(16) {}

  // Wraps f in a native closure and stores it under name with NewSlot, so scripts reach it as a
  // global; the one test using it clears the root table at its end.
  void set_root(const char *name, PVFUNCTION f)
  {
    PVObjectPtr fn(PVNativeClosure::Create(v->_ss, f, 0));
    v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString(name)), fn);
  }

  // Compiles and runs a script with the root table as `this`.
  bool run(const char *src, PVObjectPtr &res)
  {
    PVObjectPtr proto;
    // A compile failure returns false before anything is pushed, leaving the stack untouched.
    if (!pv_compile_buffer(v, src, int64_t(strlen(src)), "test", proto, false))
      return false;
    // The new closure is given a weak reference to the root table rather than the table object
    // itself.
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
    // The base is taken before `this` is pushed, so the frame starts at the root table and the
    // argument count of 1 is `this` alone.
    int64_t base = v->_top;
    v->Push(v->_roottable);
    bool ok = v->Call(clo, 1, base, res, false);
    // Pops `this` whether the call succeeded or not, so the host top returns to its value before
    // run.
    v->Pop();
    return ok;
  }

  // Calls a native from the host with `this` = root table and the given integer arguments.
  bool call_native(PVFUNCTION f, std::initializer_list<int64_t> args, PVObjectPtr &res)
  {
    PVObjectPtr fn(PVNativeClosure::Create(v->_ss, f, 0));
    int64_t base = v->_top;
    v->Push(v->_roottable);
    for (int64_t a : args)
      v->Push(PVObjectPtr(a));
    // Counts `this` plus one slot per integer, e.g. {5, 6} gives 3; the same count is popped after
    // the call.
    int64_t n = int64_t(args.size()) + 1;
    bool ok = v->Call(fn, n, base, res, false);
    v->Pop(n);
    return ok;
  }
};

// Lifecycle and threads ---------------------------------------------------------------------

TEST(ApiLifecycle, OpenRefusesANegativeStackSizeAndLeavesNothing)
{
  // A negative initial size gives no VM at all.
  EXPECT_EQ(pv_open(-1), nullptr);
  PVVM *v = pv_open(0);
  ASSERT_NE(v, nullptr) << "an empty initial stack is a valid size";
  // Pushing onto the zero-size stack must grow it before storing the value.
  pv_pushinteger(v, 1); // grows the empty stack
  EXPECT_EQ(pv_gettop(v), 1);
  int64_t live = -1;
  // pv_close writes back a count through the pointer; 0 is expected, meaning nothing the VM
  // allocated is still alive.
  pv_close(v, &live);
  EXPECT_EQ(live, 0);
}

TEST(ApiLifecycle, CloseThroughASecondaryThreadFinalizesTheRoot)
{
  PVVM *v = pv_open(16);
  // Static because the hook is a captureless lambda converted to a plain function pointer; it is
  // reset here so each run starts counting from zero.
  static int calls;
  calls = 0;
  int marker = 0;
  pv_setforeignptr(v, &marker);
  pv_setvmreleasehook(v, [](void *p, int64_t size) -> int64_t {
    EXPECT_EQ(size, 0);
    EXPECT_NE(p, nullptr);
    calls++;
    return 0;
  });
  PVVM *t = pv_newthread(v, 16);
  ASSERT_NE(t, nullptr);
  // A value left on the secondary thread checks that closing through that thread still tears
  // everything down.
  pv_pushstring(t, "kept on the secondary thread", -1);
  int64_t live = -1;
  // The root VM is closed through the thread rather than through v, and its hook must still run
  // exactly once.
  pv_close(t, &live);
  EXPECT_EQ(calls, 1) << "the root thread's release hook runs once";
  EXPECT_EQ(live, 0);
}

TEST_F(ApiTest, NewThreadSharesStateAndIsPushedOnItsFriend)
{
  // The new thread is pushed onto v as a value, so v's top becomes 1 and the thread's own stack
  // starts empty.
  PVVM *t = pv_newthread(v, 8);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(pv_gettop(v), 1);
  EXPECT_EQ(pv_gettype(v, -1), OT_THREAD);
  HPIVONVM got = nullptr;
  ASSERT_EQ(pv_getthread(v, -1, &got), PV_OK);
  EXPECT_EQ(got, t);
  EXPECT_EQ(t->_ss, v->_ss);
  EXPECT_EQ(t->_roottable._unVal.pTable, v->_roottable._unVal.pTable);
  EXPECT_EQ(pv_gettop(t), 0);

  // A value moves between the two stacks.
  pv_pushinteger(t, 77);
  // Takes the top of t and pushes it onto v, leaving v with the thread at 1 and 77 at 2.
  pv_move(v, t, -1);
  PVInteger i = 0;
  ASSERT_EQ(pv_getinteger(v, -1, &i), PV_OK);
  EXPECT_EQ(i, 77);

  // A negative size fails before anything is pushed, so v still holds the thread and 77.
  EXPECT_EQ(pv_newthread(v, -5), nullptr);
  EXPECT_EQ(pv_gettop(v), 2) << "a failed thread pushes nothing";

  // The thread lives while its value does; its release hook runs when the last goes.
  static void *seen;
  // Static for the same reason as the counter above: the hook cannot capture.
  seen = nullptr;
  int marker = 0;
  pv_setforeignptr(t, &marker);
  EXPECT_EQ(pv_getforeignptr(t), &marker);
  pv_setvmreleasehook(t, [](void *p, int64_t) -> int64_t {
    seen = p;
    return 0;
  });
  // Dropping v's slots removes the value that referenced the thread, and the test expects the hook
  // to fire right then with t's foreign pointer.
  pv_settop(v, 0);
  EXPECT_EQ(seen, &marker);
}

TEST_F(ApiTest, HostPointersAndHooksAreKeptPerThreadAndPerSharedState)
{
  int a = 0, b = 0;
  PVRELEASEHOOK h1 = [](void *, int64_t) -> int64_t { return 1; };
  PVRELEASEHOOK h2 = [](void *, int64_t) -> int64_t { return 2; };
  PVVM *t = pv_newthread(v, 8);
  pv_setforeignptr(v, &a);
  pv_setsharedforeignptr(v, &b);
  pv_setsharedreleasehook(v, h2);
  pv_setvmreleasehook(v, h1);
  // t was created before the pointers were set, and still sees the shared ones but not v's own,
  // which shows where each kind is stored.
  EXPECT_EQ(pv_getforeignptr(t), nullptr) << "host pointers are per thread";
  EXPECT_EQ(pv_getsharedforeignptr(t), &b) << "shared pointers are seen from every thread";
  EXPECT_EQ(pv_getsharedreleasehook(t), h2);
  EXPECT_EQ(pv_getvmreleasehook(t), nullptr);
  EXPECT_EQ(pv_getvmreleasehook(v), h1);
  // Both hooks are cleared again, so whatever later closes the VM finds no hook set by this test.
  pv_setvmreleasehook(v, nullptr);
  pv_setsharedreleasehook(v, nullptr);
}

TEST_F(ApiTest, VmStateIsIdleOutsideAndRunningInsideACall)
{
  // State 0 outside any call; the native below reports 1 from inside its own frame, and res
  // carries that pushed value back.
  EXPECT_EQ(pv_getvmstate(v), 0);
  PVObjectPtr res;
  ASSERT_TRUE(call_native(
    [](PVVM *vm) -> int64_t {
      pv_pushinteger(vm, pv_getvmstate(vm));
      return 1;
    },
    {}, res));
  EXPECT_EQ(res._unVal.nInteger, 1);
  EXPECT_EQ(pv_getvmstate(v), 0);
}

// Stack discipline ----------------------------------------------------------------------------

TEST_F(ApiTest, SetTopPopRemoveAndPushFollowTheIndexRule)
{
  for (int64_t i = 1; i <= 5; i++)
    pv_pushinteger(v, i * 10); // 10 20 30 40 50
  // Renders every slot from 1 to the top, writing "n" where pv_getinteger fails, e.g. for the
  // nulls added by raising the top.
  auto top_values = [&] {
    std::string s;
    for (PVInteger i = 1; i <= pv_gettop(v); i++)
    {
      PVInteger n = -1;
      if (pv_getinteger(v, i, &n) < 0)
        s += "n ";
      else
        s += std::to_string(n) + " ";
    }
    return s;
  };
  EXPECT_EQ(top_values(), "10 20 30 40 50 ");
  // Removing index 2 drops 20 and shifts the slots above it down by one.
  pv_remove(v, 2);
  EXPECT_EQ(top_values(), "10 30 40 50 ");
  pv_remove(v, -1);
  EXPECT_EQ(top_values(), "10 30 40 ");
  // StackAt is zero-based, so slot 3 is the one that held 50 before the two removals.
  EXPECT_EQ(v->StackAt(3)._type, OT_NULL) << "the vacated slot releases its value";
  // pv_push copies an existing slot to the top: index 1 gives 10, and then -2, with four values
  // present, names the 40.
  pv_push(v, 1);
  pv_push(v, -2);
  EXPECT_EQ(top_values(), "10 30 40 10 40 ");
  pv_settop(v, 5);
  EXPECT_EQ(top_values(), "10 30 40 10 40 ") << "settop to the current count changes nothing";
  // Raising the top fills the new slots with null, which the renderer shows as "n".
  pv_settop(v, 7);
  EXPECT_EQ(top_values(), "10 30 40 10 40 n n ");
  pv_settop(v, 2);
  EXPECT_EQ(top_values(), "10 30 ");
  // After dropping 30, one value remains; pushing "x" makes two and pv_pop(2) empties the stack.
  pv_poptop(v);
  pv_pushstring(v, "x", -1);
  pv_pop(v, 2);
  EXPECT_EQ(pv_gettop(v), 0);
  pv_settop(v, 40); // beyond the initial capacity of 16
  EXPECT_EQ(pv_gettop(v), 40);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  pv_settop(v, 0);
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(ApiTest, IndicesAreRelativeToTheNativeFrame)
{
  // The string sits below the native's frame and must not appear in its indices or its top count.
  pv_pushstring(v, "below the frame", -1);
  PVObjectPtr res;
  ASSERT_TRUE(call_native(
    [](PVVM *vm) -> int64_t {
      // this, 5, 6
      EXPECT_EQ(pv_gettop(vm), 3);
      EXPECT_EQ(pv_gettype(vm, 1), OT_TABLE) << "index 1 is this";
      PVInteger a = 0, b = 0;
      pv_getinteger(vm, 2, &a);
      pv_getinteger(vm, -1, &b);
      // The native reads a = 5 from index 2 and b = 6 from index -1, so it returns 5 * 100 + 6 =
      // 506.
      pv_pushinteger(vm, a * 100 + b);
      EXPECT_EQ(pv_gettop(vm), 4);
      return 1;
    },
    {5, 6}, res))
    << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 506);
  // Only the string from before the call remains, since call_native pops `this` and both
  // arguments.
  EXPECT_EQ(pv_gettop(v), 1);
}

TEST_F(ApiTest, ReserveStackGrowsAndRejectsNegativeSizes)
{
  ASSERT_EQ(pv_reservestack(v, 200), PV_OK);
  EXPECT_GE(int64_t(v->_stack.size()), 200);
  // A negative reserve is reported as an error with the size in the message and pushes nothing.
  EXPECT_EQ(pv_reservestack(v, -1), PV_ERROR);
  EXPECT_EQ(last_error(v), "negative stack reserve -1");
  EXPECT_EQ(pv_gettop(v), 0);
}

TEST_F(ApiTest, ReserveStackIsRefusedInsideAMetamethod)
{
  PVObjectPtr res;
  PVTable *t = PVTable::Create(v->_ss, 0);
  PVTable *d = PVTable::Create(v->_ss, 0);
  PVObjectPtr ht(t), hd(d);
  // The delegate's _get native asks for a large reserve; the lookup of t.missing reaches it, and a
  // refused reserve is passed on as failure by returning -1.
  d->NewSlot(PVObjectPtr(v->NewString("_get")), PVObjectPtr(PVNativeClosure::Create(
                                                     v->_ss,
                                                     [](PVVM *vm) -> int64_t {
                                                       if (pv_reservestack(vm, 100000) < 0)
                                                         return -1;
                                                       pv_pushinteger(vm, 1);
                                                       return 1;
                                                     },
                                                     0)));
  ASSERT_TRUE(t->SetDelegate(d));
  v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("t")), ht);
  EXPECT_FALSE(run("return t.missing", res));
  EXPECT_NE(last_error(v).find("cannot resize stack while in a metamethod"), std::string::npos) << last_error(v);
  // Clears the root table and unhooks the delegate, so no references made here outlive the test.
  v->_roottable._unVal.pTable->Clear();
  t->SetDelegate(nullptr);
}

// Reads n from index 2 (index 1 is `this`), pushes 1..n, and sums them back through indices
// -1..-n. It then pops all n and returns the sum as its single result; for n = 2000 that is 2000 *
// 2001 / 2 = 2001000.
int64_t push_many(PVVM *v)
{
  PVInteger n = 0;
  pv_getinteger(v, 2, &n);
  for (PVInteger i = 1; i <= n; i++)
    pv_pushinteger(v, i);
  PVInteger sum = 0;
  for (PVInteger i = 1; i <= n; i++)
  {
    PVInteger x = 0;
    EXPECT_EQ(pv_getinteger(v, -i, &x), PV_OK);
    sum += x;
  }
  pv_pop(v, n);
  pv_pushinteger(v, sum);
  return 1;
}

TEST_F(ApiTest, ANativeMayPushFarBeyondTheGuaranteedSlots)
{
  PVObjectPtr res;
  ASSERT_TRUE(call_native(push_many, {2000}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 2000 * 2001 / 2);

  // Called from a script: locals, and a captured local reached through a closure, survive
  // the stack moving underneath them.
  set_root("many", push_many);
  // The script sets x = 2 after many(3000) has pushed 3000 values on the stack, so f() must see
  // the new value. The result is 40 + 4501500 + 2 = 4501542.
  ASSERT_TRUE(run("local a = 40\n"
                  "local x = 1\n"
                  "local f = @() x\n"
                  "local s = many(3000)\n"
                  "x = 2\n"
                  "return a + s + f()",
                res))
    << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 40 + 3000 * 3001 / 2 + 2);
  v->_roottable._unVal.pTable->Clear();
}

#ifndef NDEBUG
using ApiDeathTest = ApiTest;

TEST_F(ApiDeathTest, DebugBuildsStopOnIndicesOutsideTheFrame)
{
  // The threadsafe style re-executes the test binary for each death check rather than forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pv_pushinteger(v, 1);
  pv_pushinteger(v, 2);
  // With two values on the stack, 3, -3 and 0 all lie outside the frame, popping 3 exceeds it and
  // -1 is a negative top.
  EXPECT_DEATH(pv_push(v, 3), "stack index out of range: 3");
  EXPECT_DEATH(pv_gettype(v, -3), "stack index out of range: -3");
  EXPECT_DEATH(pv_remove(v, 0), "stack index out of range: 0");
  EXPECT_DEATH(pv_pop(v, 3), "pop count out of range: 3");
  EXPECT_DEATH(pv_settop(v, -1), "negative stack top -1");
}
#endif

// Pushes and reads --------------------------------------------------------------------------

TEST_F(ApiTest, EveryPushLeavesOneValueOfItsType)
{
  int marker = 0;
  struct Case
  {
    const char *what;
    std::function<void()> push;
    PVObjectType type;
  };
  // A null text pushes null for lengths -1 and 3, but an empty string when the length is 0;
  // pv_pushbool is given 7 to test non-zero truth.
  const Case cases[] = {
    {"null", [&] { pv_pushnull(v); }, OT_NULL},
    {"string", [&] { pv_pushstring(v, "abc", -1); }, OT_STRING},
    {"string with length", [&] { pv_pushstring(v, "abcdef", 2); }, OT_STRING},
    {"null text, length -1", [&] { pv_pushstring(v, nullptr, -1); }, OT_NULL},
    {"null text, length 3", [&] { pv_pushstring(v, nullptr, 3); }, OT_NULL},
    {"null text, length 0", [&] { pv_pushstring(v, nullptr, 0); }, OT_STRING},
    {"integer", [&] { pv_pushinteger(v, -5); }, OT_INTEGER},
    {"bool", [&] { pv_pushbool(v, 7); }, OT_BOOL},
    {"float", [&] { pv_pushfloat(v, 1.5f); }, OT_FLOAT},
    {"user pointer", [&] { pv_pushuserpointer(v, &marker); }, OT_USERPOINTER},
    {"thread", [&] { pv_pushthread(v, v); }, OT_THREAD},
    {"root table", [&] { pv_pushroottable(v); }, OT_TABLE},
    {"registry", [&] { pv_pushregistrytable(v); }, OT_TABLE},
    {"constants", [&] { pv_pushconsttable(v); }, OT_TABLE},
  };
  for (const Case &c : cases)
  {
    PVInteger before = pv_gettop(v);
    c.push();
    EXPECT_EQ(pv_gettop(v), before + 1) << c.what;
    EXPECT_EQ(pv_gettype(v, -1), c.type) << c.what;
  }
  // 14 values on a 16-slot stack; the next pushes grow it.
  for (int i = 0; i < 10; i++)
    pv_pushobject(v, v->_roottable);
  EXPECT_EQ(pv_gettop(v), 24);

  const char *s = nullptr;
  PVInteger len = -1;
  // Index 3 is "abcdef" pushed with length 2, so only "ab" is stored.
  ASSERT_EQ(pv_getstringandsize(v, 3, &s, &len), PV_OK);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(len, 2);
  // Index 6 is the null text with length 0, which read back as an empty string.
  ASSERT_EQ(pv_getstringandsize(v, 6, &s, &len), PV_OK);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(len, 0);
  PVBool b = 0;
  ASSERT_EQ(pv_getbool(v, 8, &b), PV_OK);
  EXPECT_EQ(b, 1) << "any non-zero argument is true";
  PVUserPointer up = nullptr;
  ASSERT_EQ(pv_getuserpointer(v, 10, &up), PV_OK);
  EXPECT_EQ(up, &marker);
  PVObject *slot = nullptr;
  // Index 12 is the root table and 13 the registry, each compared by table pointer against the
  // VM's own.
  ASSERT_EQ(pv_gettypedarg(v, 12, OT_TABLE, &slot), PV_OK);
  EXPECT_EQ(slot->_unVal.pTable, v->_roottable._unVal.pTable);
  ASSERT_EQ(pv_gettypedarg(v, 13, OT_TABLE, &slot), PV_OK);
  EXPECT_EQ(slot->_unVal.pTable, v->_ss->_registry._unVal.pTable);
}

TEST_F(ApiTest, EqualTextsShareOneStringAndEmbeddedZerosCount)
{
  std::string a = "shared text", b = "shared text";
  pv_pushstring(v, a.c_str(), -1);
  pv_pushstring(v, b.c_str(), PVInteger(b.size()));
  // Both pushes must resolve to the same string object, whether the length is given or taken from
  // the terminator.
  EXPECT_EQ(v->StackAt(0)._unVal.pString, v->StackAt(1)._unVal.pString);
  // An explicit length of 3 keeps the embedded zero, and both the read and pv_getsize report 3.
  pv_pushstring(v, "a\0b", 3);
  const char *s = nullptr;
  PVInteger len = 0;
  ASSERT_EQ(pv_getstringandsize(v, -1, &s, &len), PV_OK);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(pv_getsize(v, -1), 3);
}

TEST_F(ApiTest, NumericReadsConvertAndFailSilentlyWithDefinedOutputs)
{
  // Raised first so the last check can show that failed numeric reads do not replace it.
  v->RaiseError("earlier error");
  pv_pushbool(v, 1);                        // 1
  pv_pushfloat(v, 2.9f);                    // 2
  pv_pushfloat(v, -2.9f);                   // 3
  pv_pushstring(v, "7", -1);                // 4
  pv_pushinteger(v, 3);                     // 5
  pv_pushfloat(v, std::nanf(""));           // 6
  pv_pushfloat(v, 1e30f);                   // 7
  struct IntCase
  {
    PVInteger idx;
    PVRESULT rc;
    PVInteger out;
  };
  // Floats truncate toward zero (2.9 to 2, -2.9 to -2), NaN gives 0, 1e30 saturates at INT64_MAX,
  // a bool reads as 1, and the string "7" is refused with 0 written.
  for (const IntCase &c : {IntCase{1, PV_OK, 1}, IntCase{2, PV_OK, 2}, IntCase{3, PV_OK, -2}, IntCase{4, PV_ERROR, 0},
         IntCase{5, PV_OK, 3}, IntCase{6, PV_OK, 0}, IntCase{7, PV_OK, INT64_MAX}})
  {
    // Preset to 12345 so every case proves the output was written, including on failure.
    PVInteger out = 12345;
    EXPECT_EQ(pv_getinteger(v, c.idx, &out), c.rc) << c.idx;
    EXPECT_EQ(out, c.out) << c.idx;
  }
  PVFloat f = 9.0f;
  EXPECT_EQ(pv_getfloat(v, 1, &f), PV_ERROR) << "bool is not a float";
  EXPECT_EQ(f, 0.0f);
  ASSERT_EQ(pv_getfloat(v, 5, &f), PV_OK);
  EXPECT_EQ(f, 3.0f);
  PVBool b = 1;
  EXPECT_EQ(pv_getbool(v, 5, &b), PV_ERROR) << "only bools are bools";
  EXPECT_EQ(b, 0);
  EXPECT_EQ(last_error(v), "earlier error") << "silent failures keep the last error";
}

TEST_F(ApiTest, TypedFetchesNameBothTypesAndClearTheirOutputs)
{
  pv_pushinteger(v, 12345);                                      // 1
  pv_pushroottable(v);                                           // 2
  pv_pushfloat(v, 2.5f);                                         // 3
  pv_pushstring(v, std::string(80, 'x').c_str(), -1);            // 4
  pv_pushinteger(v, 5);                                          // 5

  const char *s = "garbage";
  // A failed fetch clears its output and names the expected type and the offending value, its text
  // for numbers and strings, its type name for a table.
  EXPECT_EQ(pv_getstring(v, 1, &s), PV_ERROR);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(last_error(v), "wrong argument type, expected 'string' got '12345'");

  PVUserPointer up = &s;
  EXPECT_EQ(pv_getuserpointer(v, 2, &up), PV_ERROR);
  EXPECT_EQ(up, nullptr);
  EXPECT_EQ(last_error(v), "wrong argument type, expected 'userdata' got 'table'");

  HPIVONVM t = v;
  EXPECT_EQ(pv_getthread(v, 3, &t), PV_ERROR);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(last_error(v), "wrong argument type, expected 'thread' got '2.5'");

  PVInteger len = 99;
  s = "garbage";
  EXPECT_EQ(pv_getstringandsize(v, 5, &s, &len), PV_ERROR);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(len, 0);

  PVObject *slot = reinterpret_cast<PVObject *>(&s);
  EXPECT_EQ(pv_gettypedarg(v, 5, OT_FLOAT, &slot), PV_ERROR) << "no numeric widening";
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(last_error(v), "wrong argument type, expected 'float' got '5'");
  EXPECT_EQ(pv_gettypedarg(v, 4, OT_INTEGER, &slot), PV_ERROR);
  // The 80-character string appears in the message cut to 50 characters.
  EXPECT_EQ(last_error(v), "wrong argument type, expected 'integer' got '" + std::string(50, 'x') + "'");

  // OT_CLOSURE is named "function" in this message.
  EXPECT_EQ(pv_raiseunexpectedtype(v, OT_CLOSURE), PV_ERROR);
  EXPECT_EQ(last_error(v), "unexpected type function");
  EXPECT_EQ(pv_gettop(v), 5) << "reads pop nothing";
}

TEST_F(ApiTest, TruthSizesAndHashes)
{
  struct Truth
  {
    std::function<void()> push;
    PVBool expect;
  };
  // Null, false, 0, 0.0 and NaN are expected to be false; -1, 0.5, the empty string and a table
  // true.
  const Truth truths[] = {
    {[&] { pv_pushnull(v); }, 0}, {[&] { pv_pushbool(v, 0); }, 0}, {[&] { pv_pushinteger(v, 0); }, 0},
    {[&] { pv_pushfloat(v, 0.0f); }, 0}, {[&] { pv_pushfloat(v, std::nanf("")); }, 0},
    {[&] { pv_pushinteger(v, -1); }, 1}, {[&] { pv_pushfloat(v, 0.5f); }, 1}, {[&] { pv_pushstring(v, "", 0); }, 1},
    {[&] { pv_pushroottable(v); }, 1},
  };
  for (size_t i = 0; i < std::size(truths); i++)
  {
    truths[i].push();
    // Preset to 7 so each case proves pv_tobool wrote its answer.
    PVBool b = 7;
    pv_tobool(v, -1, &b);
    EXPECT_EQ(b, truths[i].expect) << "case " << i;
    pv_poptop(v);
  }

  PVArray *arr = PVArray::Create(v->_ss, 3);
  PVTable *tab = PVTable::Create(v->_ss, 0);
  PVObjectPtr harr(arr), htab(tab);
  tab->NewSlot(PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(1)));
  tab->NewSlot(PVObjectPtr(int64_t(2)), PVObjectPtr(int64_t(2)));
  PVClass *cls = PVClass::Create(v->_ss, nullptr);
  PVObjectPtr hcls(cls);
  // The class's _udsize is set to 24, and both the class and its instance are expected to report
  // 24 as their size.
  cls->_udsize = 24;
  cls->NewSlot(v->_ss, PVObjectPtr(v->NewString("member")), PVObjectPtr(int64_t(1)), false);
  PVObjectPtr hinst(cls->CreateInstance());
  PVObjectPtr hud(PVUserData::Create(v->_ss, 10));

  pv_pushstring(v, "hello", -1); // 1
  pv_pushobject(v, harr);        // 2
  pv_pushobject(v, htab);        // 3
  pv_pushobject(v, hud);         // 4
  pv_pushobject(v, hcls);        // 5
  pv_pushobject(v, hinst);       // 6
  pv_pushinteger(v, 4);          // 7
  // Expected in stack order: 5 characters, 3 array slots, 2 table entries, 18 for the 10-byte
  // userdata, then 24 for the class and 24 for its instance.
  const PVInteger sizes[] = {5, 3, 2, 18, 24, 24};
  for (PVInteger i = 1; i <= 6; i++)
    EXPECT_EQ(pv_getsize(v, i), sizes[i - 1]) << "slot " << i;
  // An integer has no size: -1 with an error naming its type.
  EXPECT_EQ(pv_getsize(v, 7), -1);
  EXPECT_EQ(last_error(v), "unexpected type integer");

  // An integer hashes to itself, a string to its stored hash, and a table to its address shifted
  // right by 4.
  EXPECT_EQ(pv_gethash(v, 7), 4);
  EXPECT_EQ(pv_gethash(v, 1), int64_t(v->StackAt(0)._unVal.pString->_hash));
  EXPECT_EQ(pv_gethash(v, 3), int64_t(reinterpret_cast<uintptr_t>(tab) >> 4));
  pv_pushfloat(v, -7.8f);
  // A float hashes to its value truncated toward zero, -7.8 giving -7; null gives 0 and true gives
  // 1.
  EXPECT_EQ(pv_gethash(v, -1), -7);
  pv_pushnull(v);
  EXPECT_EQ(pv_gethash(v, -1), 0);
  pv_pushbool(v, 1);
  EXPECT_EQ(pv_gethash(v, -1), 1);
  pv_settop(v, 0);
}

int64_t failing_meta(PVVM *v)
{
  // Raises an error and returns -1 so the calling operation fails with this message.
  v->RaiseError("meta failed");
  return -1;
}

TEST_F(ApiTest, TypeofTostringAndCompareHonourMetamethods)
{
  pv_pushinteger(v, 12);
  // pv_typeof pushes the type name, and pv_tostring then pushes the text of index 1, leaving three
  // values.
  ASSERT_EQ(pv_typeof(v, -1), PV_OK);
  const char *s = nullptr;
  ASSERT_EQ(pv_getstring(v, -1, &s), PV_OK);
  EXPECT_STREQ(s, "integer");
  ASSERT_EQ(pv_tostring(v, 1), PV_OK);
  ASSERT_EQ(pv_getstring(v, -1, &s), PV_OK);
  EXPECT_STREQ(s, "12");
  pv_settop(v, 0);

  PVTable *t = PVTable::Create(v->_ss, 0), *d = PVTable::Create(v->_ss, 0);
  PVObjectPtr ht(t), hd(d);
  d->NewSlot(PVObjectPtr(v->NewString("_typeof")), PVObjectPtr(PVNativeClosure::Create(v->_ss, failing_meta, 0)));
  d->NewSlot(PVObjectPtr(v->NewString("_tostring")), PVObjectPtr(PVNativeClosure::Create(v->_ss, failing_meta, 0)));
  ASSERT_TRUE(t->SetDelegate(d));
  // A metamethod frame needs its guaranteed free slots, and cannot grow the stack itself.
  ASSERT_EQ(pv_reservestack(v, 64), PV_OK);
  pv_pushobject(v, ht);
  // With the delegate's _typeof and _tostring failing, each call returns PV_ERROR and pushes no
  // result.
  EXPECT_EQ(pv_typeof(v, -1), PV_ERROR);
  EXPECT_EQ(pv_gettop(v), 1) << "nothing pushed on failure";
  EXPECT_EQ(pv_tostring(v, -1), PV_ERROR);
  EXPECT_EQ(pv_gettop(v), 1);
  EXPECT_NE(last_error(v).find("meta failed"), std::string::npos) << last_error(v);
  t->SetDelegate(nullptr);
  pv_settop(v, 0);

  pv_pushinteger(v, 1);
  pv_pushinteger(v, 2);
  // pv_cmp compares the top against the value below it: 2 vs 1 is positive, 2 vs 2 zero, and 0.5
  // vs 2 negative.
  EXPECT_GT(pv_cmp(v), 0) << "the top (2) compared with the one below (1)";
  pv_pushinteger(v, 2);
  EXPECT_EQ(pv_cmp(v), 0);
  pv_pushfloat(v, 0.5f);
  EXPECT_LT(pv_cmp(v), 0);
  EXPECT_EQ(pv_gettop(v), 4) << "compare pops nothing";
}

TEST_F(ApiTest, RootAndConstantTablesTakeOnlyTables)
{
  PVTable *original = v->_roottable._unVal.pTable;
  // Holds the original root table so it stays alive while the root is replaced by null.
  PVObjectPtr keep(original);
  pv_pushinteger(v, 1);
  // Both setters reject a non-table with their own message and leave the integer on the stack.
  EXPECT_EQ(pv_setroottable(v), PV_ERROR);
  EXPECT_EQ(last_error(v), "invalid type");
  EXPECT_EQ(pv_gettop(v), 1) << "the stack is left as it was";
  EXPECT_EQ(pv_setconsttable(v), PV_ERROR);
  EXPECT_EQ(last_error(v), "invalid type, expected table");
  pv_settop(v, 0);

  pv_pushnull(v);
  // Null is accepted as the root table and popped; pushing the root then yields null, but null is
  // still refused for the constants.
  ASSERT_EQ(pv_setroottable(v), PV_OK);
  EXPECT_EQ(pv_gettop(v), 0);
  pv_pushroottable(v);
  EXPECT_EQ(pv_gettype(v, -1), OT_NULL);
  EXPECT_EQ(pv_setconsttable(v), PV_ERROR) << "null is not a table for the constants";
  pv_settop(v, 0);

  PVObjectPtr consts(PVTable::Create(v->_ss, 0));
  pv_pushobject(v, consts);
  ASSERT_EQ(pv_setconsttable(v), PV_OK);
  pv_pushconsttable(v);
  EXPECT_TRUE(pv_raw_equal(v->StackAt(0), consts));
  pv_pushobject(v, keep);
  // Setting the held table back restores the original root table pointer.
  ASSERT_EQ(pv_setroottable(v), PV_OK);
  EXPECT_EQ(v->_roottable._unVal.pTable, original);
  pv_settop(v, 0);
}

TEST_F(ApiTest, StackObjectsAndPlainHandleAccessors)
{
  pv_pushstring(v, "text", -1);
  HPVOBJECT o;
  // The handle is copied out of the slot, and the reference count stays 1, so it is valid only
  // while the slot holds the string.
  ASSERT_EQ(pv_getstackobj(v, -1, &o), PV_OK);
  EXPECT_EQ(o._unVal.pString->_uiRef, 1u) << "no reference is added";
  EXPECT_STREQ(pv_objtostring(&o), "text");
  EXPECT_EQ(pv_objtointeger(&o), 0);
  EXPECT_EQ(pv_objtouserpointer(&o), nullptr);

  // Floats convert to integers by truncation (-3.75 to -3). A bool is neither numeric nor produced
  // from an integer, and a non-string gives a null text.
  PVObjectPtr i(int64_t(-9)), f(-3.75f), b(true), up(static_cast<void *>(&o));
  EXPECT_EQ(pv_objtointeger(&i), -9);
  EXPECT_EQ(pv_objtofloat(&i), -9.0f);
  EXPECT_EQ(pv_objtointeger(&f), -3);
  EXPECT_EQ(pv_objtofloat(&f), -3.75f);
  EXPECT_EQ(pv_objtobool(&b), 1);
  EXPECT_EQ(pv_objtobool(&i), 0) << "only a bool handle is read as a bool";
  EXPECT_EQ(pv_objtointeger(&b), 0) << "a bool is not numeric";
  EXPECT_EQ(pv_objtouserpointer(&up), &o);
  EXPECT_EQ(pv_objtostring(&i), nullptr);

  // Resetting clears the type to null and zeroes the flags and the raw value.
  pv_resetobject(&o);
  EXPECT_EQ(o._type, OT_NULL);
  EXPECT_EQ(o._flags, 0);
  EXPECT_EQ(o._unVal.raw, 0u);
}
} // namespace
