// foreach over host objects (userdata with and without _nexti) and the host area of
// instances made and cloned by scripts.
#include "pvTestAsm.h"
#include "script_vm/pvCompiler.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvObjApi.h"
#include "script_vm/pvUserData.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Fixture that compiles script source and runs it as a closure whose environment is the root
// table, with helpers to read the result as a value or as text.
class HostObjectTest : public VmInternalsTest
{
protected:
  void TearDown() override
  {
    // Empties the root table before the base fixture's teardown, so the values the tests stored
    // there with set_root are released first.
    v->_roottable._unVal.pTable->Clear();
    VmInternalsTest::TearDown();
  }
  PVObjectPtr str(const char *s) { return PVObjectPtr(v->NewString(s)); }
  // NewSlot adds the named slot to the root table, or replaces its value if the name is already
  // there.
  void set_root(const char *name, const PVObject &val) { v->_roottable._unVal.pTable->NewSlot(str(name), val); }
  // Returns false when compilation or the call fails, leaving the message for last_error; on
  // success the script's return value is in res.
  bool run(const std::string &src, PVObjectPtr &res)
  {
    PVObjectPtr proto;
    if (!pv_compile_buffer(v, src.data(), int64_t(src.size()), "test.nut", proto, false))
      return false;
    // The closure holds the root table through a weak reference, which is the environment scripts
    // see as `this` and for global lookups.
    PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
    PVObjectPtr clo(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
    return run_closure(v, clo, {}, res);
  }
  // Folds failure into the returned text as "error: " plus the last error, so each test can
  // compare outcomes and results with one string.
  std::string run_text(const std::string &src)
  {
    PVObjectPtr res, s;
    if (!run(src, res))
      return "error: " + last_error(v);
    v->ToString(res, s);
    return s._unVal.pString->_val;
  }
};

TEST_F(HostObjectTest, UserDataIteratesOnlyThroughNexti)
{
  // No delegate, and a delegate without _nexti: both refuse instead of walking anything.
  PVObjectPtr bare(PVUserData::Create(v->_ss, 8));
  set_root("bare", bare);
  // A userdata with no delegate has no _nexti, so foreach fails at once rather than iterating
  // anything.
  EXPECT_EQ(run_text("foreach (k, x in bare) return 1; return 0"), "error: cannot iterate userdata");
  PVObjectPtr withdel(PVUserData::Create(v->_ss, 8));
  PVObjectPtr del(PVTable::Create(v->_ss, 0));
  del._unVal.pTable->NewSlot(str("size"), PVObjectPtr(int64_t(3)));
  withdel._unVal.pUserData->SetDelegate(del._unVal.pTable);
  set_root("withdel", withdel);
  // The delegate holds only "size", so the lookup for _nexti still misses and the same error
  // follows.
  EXPECT_EQ(run_text("foreach (k, x in withdel) return 1; return 0"), "error: cannot iterate userdata");
  // With _nexti (from the delegate) the keys come from it and the values from reads of the
  // userdata, which its _get answers.
  PVObjectPtr mm(PVTable::Create(v->_ss, 0));
  set_root("mm", mm);
  PVObjectPtr res;
  // _nexti maps null to 0, then 0 to 1 and 1 to 2, then 2 to null, which ends the loop; _get
  // answers k * 10, so the loop builds "0:0 1:10 2:20 ".
  ASSERT_TRUE(run(R"(
    mm._nexti <- @(prev) prev == null ? 0 : (prev < 2 ? prev + 1 : null)
    mm._get <- @(k) k * 10)", res)) << last_error(v);
  PVObjectPtr iter(PVUserData::Create(v->_ss, 8));
  iter._unVal.pUserData->SetDelegate(mm._unVal.pTable);
  set_root("iter", iter);
  EXPECT_EQ(run_text("local s = \"\"; foreach (k, x in iter) s += k + \":\" + x + \" \"; return s"), "0:0 1:10 2:20 ");
}

TEST_F(HostObjectTest, InstancesAndTheirClonesStartWithAZeroedHostArea)
{
  PVObjectPtr res;
  ASSERT_TRUE(run("class C { a = 1 } return C", res)) << last_error(v);
  ASSERT_EQ(res._type, OT_CLASS);
  // The class already exists when _udsize is raised, so only instances made after this get a
  // 16-byte host area.
  res._unVal.pClass->_udsize = 16;
  set_root("C", res);
  PVObjectPtr inst;
  ASSERT_TRUE(run("return C()", inst)) << last_error(v);
  ASSERT_EQ(inst._type, OT_INSTANCE);
  PVInstance *i = inst._unVal.pInstance;
  const unsigned char zero[16] = {};
  ASSERT_NE(i->_userpointer, nullptr);
  EXPECT_EQ(memcmp(i->_userpointer, zero, 16), 0);
  // Filling the original's area with 0xAB makes the later check meaningful: a clone that copied
  // the area would not compare equal to zero.
  memset(i->_userpointer, 0xAB, 16);
  set_root("inst", inst);
  PVObjectPtr copy;
  // The field is changed before cloning, so the clone must carry a = 5 while its host area stays
  // its own.
  ASSERT_TRUE(run("inst.a = 5; return clone inst", copy)) << last_error(v);
  ASSERT_EQ(copy._type, OT_INSTANCE);
  PVInstance *k = copy._unVal.pInstance;
  ASSERT_NE(k->_userpointer, nullptr);
  EXPECT_NE(k->_userpointer, i->_userpointer);
  EXPECT_EQ(memcmp(k->_userpointer, zero, 16), 0) << "the host area of a clone is its own and starts zeroed";
  PVObjectPtr a;
  ASSERT_TRUE(k->Get(str("a"), a));
  EXPECT_EQ(a._unVal.nInteger, 5);
}
} // namespace

namespace
{
// Every change through a frozen handle is refused with the same message, whatever the
// container and whatever the instruction; the object itself stays as it was, and an
// unfrozen handle to the same object can still change it.
TEST_F(HostObjectTest, FrozenHandlesRefuseEveryChange)
{
  PVObjectPtr setup;
  ASSERT_TRUE(run(R"(
    class C { a = 1; static s = {n = 1} }
    getroottable().C <- C
    getroottable().inst <- C()
    getroottable().arr <- [1, 2, {n = 1}]
    getroottable().tab <- {x = 1, nested = {n = 1}, list = [1]})", setup))
    << last_error(v);
  PVTable *root = v->_roottable._unVal.pTable;
  // The immutable flag is set on a copied handle only, so "fC" and "C" (and the other pairs) reach
  // the same object, one of them frozen.
  for (const char *name : {"C", "inst", "arr", "tab"})
  {
    PVObjectPtr val, frozen;
    ASSERT_TRUE(root->Get(str(name), val));
    frozen = val;
    frozen._flags |= PVOBJ_FLAG_IMMUTABLE;
    std::string fname = std::string("f") + name;
    set_root(fname.c_str(), frozen);
  }
  // Each case pairs a statement with the container type its error names; values reached through a
  // frozen handle, such as ftab.nested or ftab.list, are refused too, and their own type is the
  // one named.
  struct Case
  {
    const char *code, *type;
  } cases[] = {
    {"ftab.x = 2", "table"},
    {"ftab.y <- 2", "table"},
    {"delete ftab.x", "table"},
    {"ftab.x++", "table"},
    {"++ftab.x", "table"},
    {"ftab.x += 5", "table"},
    {"ftab[\"x\"] *= 2", "table"},
    {"ftab.nested.n = 2", "table"},
    {"ftab.list[0] = 2", "array"},
    {"local t = ftab; t.x = 3", "table"},
    {"farr[0] = 5", "array"},
    {"farr[1]++", "array"},
    {"farr[0] -= 1", "array"},
    {"farr[2].n = 2", "table"},
    {"delete farr[0]", "array"},
    {"finst.a = 2", "instance"},
    {"finst.a++", "instance"},
    {"finst.a += 1", "instance"},
    {"finst.a -= 1", "instance"},
    {"finst.s.n = 2", "table"},
    {"fC.m <- function() {}", "class"},
    {"fC.s.n = 2", "table"},
    {"local f = @(o) o.x = 9; f(ftab)", "table"},
  };
  for (const Case &c : cases)
  {
    PVObjectPtr res;
    EXPECT_FALSE(run(c.code, res)) << c.code;
    EXPECT_EQ(last_error(v), std::string("trying to modify immutable '") + c.type + "'") << c.code;
  }
  // Every original value is still in place and "y" was never added, so no refused statement
  // changed anything before failing.
  EXPECT_EQ(run_text("return tab.x + \" \" + tab.nested.n + \" \" + tab.list[0] + \" \" + arr[0] + \" \" + arr[1] + "
                     "\" \" + arr[2].n + \" \" + inst.a + \" \" + C.s.n + \" \" + (\"y\" in tab)"),
    "1 1 1 1 2 1 1 1 false");
  // The same objects through their ordinary handles, and clones of frozen values, change.
  EXPECT_EQ(run_text("tab.x = 7; arr[0] = 8; inst.a = 9; local c = clone ftab; c.x = 10; "
                     "return tab.x + \" \" + arr[0] + \" \" + finst.a + \" \" + c.x + \" \" + ftab.x"),
    "7 8 9 10 7");
}
} // namespace

namespace
{
TEST_F(HostObjectTest, HandleQueriesLookUpCompareAndReachPayloads)
{
  PVObjectPtr t(PVTable::Create(v->_ss, 0));
  t._unVal.pTable->NewSlot(str("own"), PVObjectPtr(int64_t(1)));
  PVObjectPtr del(PVTable::Create(v->_ss, 0));
  del._unVal.pTable->NewSlot(str("inherited"), str("from delegate"));
  t._unVal.pTable->SetDelegate(del._unVal.pTable);
  set_root("rootonly", PVObjectPtr(int64_t(5)));
  v->_lasterror = str("untouched");
  PVObject out;
  // pv_objget returns 0 on a hit and -1 on a miss; with raw set to true it looks only at the
  // table's own slots.
  EXPECT_EQ(pv_objget(v, t, str("own"), out, false), 0);
  EXPECT_EQ(out._type, OT_INTEGER);
  EXPECT_EQ(pv_objget(v, t, str("inherited"), out, false), 0);
  EXPECT_EQ(out._type, OT_STRING);
  EXPECT_EQ(pv_objget(v, t, str("inherited"), out, true), -1) << "raw skips the delegate";
  EXPECT_EQ(pv_objget(v, t, str("rootonly"), out, false), -1) << "no root fallback";
  // An integer has no slots, so the lookup misses and, like the other misses, sets no error
  // message.
  EXPECT_EQ(pv_objget(v, PVObjectPtr(int64_t(3)), str("x"), out, false), -1);
  EXPECT_EQ(last_error(v), "untouched") << "a missing key leaves no message";

  struct Case
  {
    PVObjectPtr a, b;
    bool ok;
    int64_t cmp;
  } cases[] = {
    {PVObjectPtr(int64_t(1)), PVObjectPtr(1.5f), true, -1},
    {PVObjectPtr(2.0f), PVObjectPtr(int64_t(2)), true, 0},
    {str("b"), str("a"), true, 1},
    {PVObjectPtr(), PVObjectPtr(), true, 0},
    {str("1"), PVObjectPtr(int64_t(1)), false, 0},
    {PVObjectPtr(true), PVObjectPtr(int64_t(1)), false, 0},
  };
  for (const Case &c : cases)
  {
    // r starts at 99 and is checked only when the comparison succeeds: 1 against 1.5 gives -1, 2.0
    // against 2 gives 0, "b" against "a" gives 1, and two nulls give 0, while string or bool
    // against an integer fails.
    int64_t r = 99;
    EXPECT_EQ(pv_objequal(v, c.a, c.b, r), c.ok);
    if (c.ok)
    {
      EXPECT_EQ(r, c.cmp);
    }
  }
  EXPECT_TRUE(pv_objistrue(PVObjectPtr(int64_t(2))));
  // A float zero counts as false, the same as null, while a table counts as true.
  EXPECT_FALSE(pv_objistrue(PVObjectPtr(0.0f)));
  EXPECT_FALSE(pv_objistrue(PVObjectPtr()));
  EXPECT_TRUE(pv_objistrue(t));

  PVObjectPtr ud(PVUserData::Create(v->_ss, 24));
  int tag = 0;
  ud._unVal.pUserData->_typetag = &tag;
  void *payload = nullptr, *gottag = nullptr;
  ASSERT_EQ(pv_objgetuserdata(ud, &payload, &gottag), 0);
  EXPECT_EQ(payload, ud._unVal.pUserData->Payload());
  // The payload pointer is checked for 8-byte alignment as well as for matching Payload().
  EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % 8, 0u);
  EXPECT_EQ(gottag, &tag);
  // A table is not a userdata, so the query fails with -1.
  EXPECT_EQ(pv_objgetuserdata(t, &payload), -1);
}
} // namespace

namespace
{
// The host calls a class like a function: the instance comes back, and the constructor (a
// script closure or a native) ran with it as `this`; a failing constructor fails the call.
TEST_F(HostObjectTest, HostCallsOfClassesRunTheConstructor)
{
  PVObjectPtr classes;
  ASSERT_TRUE(run(R"(
    class WithCtor { v = 0; constructor(a, b) { v = a * b } }
    class Plain { v = 7 }
    class Failing { constructor() { throw "refused" } }
    class Native { v = 0 }
    return [WithCtor, Plain, Failing, Native])", classes))
    << last_error(v);
  PVArray *a = classes._unVal.pArray;
  // Pushes the root table as `this` and then the arguments; n counts both, so Call sees them
  // starting at base, and all n are popped afterwards.
  auto call = [&](int idx, std::initializer_list<PVObjectPtr> args, PVObjectPtr &res) {
    PVObjectPtr cls;
    a->Get(idx, cls);
    int64_t base = v->_top;
    v->Push(v->_roottable);
    for (const PVObjectPtr &x : args)
      v->Push(x);
    int64_t n = int64_t(args.size()) + 1;
    bool ok = v->Call(cls, n, base, res, false);
    v->Pop(n);
    return ok;
  };
  auto field = [&](const PVObjectPtr &inst) {
    PVObjectPtr val;
    EXPECT_TRUE(inst._unVal.pInstance->Get(str("v"), val));
    return val._unVal.nInteger;
  };
  PVObjectPtr res;
  ASSERT_TRUE(call(0, {PVObjectPtr(int64_t(6)), PVObjectPtr(int64_t(7))}, res)) << last_error(v);
  ASSERT_EQ(res._type, OT_INSTANCE);
  EXPECT_EQ(field(res), 42);
  ASSERT_TRUE(call(1, {}, res)) << last_error(v);
  EXPECT_EQ(field(res), 7);
  EXPECT_FALSE(call(2, {}, res));
  EXPECT_EQ(last_error(v), "refused");
  PVObjectPtr native;
  a->Get(3, native);
  PVNativeClosure *ctor = PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      // `this` is at the frame's base and the first argument right above it; returning -1 when Set
      // fails makes the constructor, and so the call, fail.
      PVObjectPtr self = vm->_stack[uint64_t(vm->_stackbase)];
      PVObjectPtr key(vm->NewString("v"));
      return self._unVal.pInstance->Set(key, vm->_stack[uint64_t(vm->_stackbase + 1)]) ? 0 : -1;
    },
    0);
  // A native constructor is added before the class's first instance.
  ASSERT_TRUE(pv_class_newslot(v, native._unVal.pClass, str("constructor"), PVObjectPtr(ctor), false));
  // The native constructor stores its argument 11 in v, in the same way a script constructor
  // would.
  ASSERT_TRUE(call(3, {PVObjectPtr(int64_t(11))}, res)) << last_error(v);
  EXPECT_EQ(field(res), 11);
  set_root("Native", native);
  // Scripts calling the class run the same native constructor, so the fields are 12 and 1, giving
  // 13.
  EXPECT_EQ(run_text("return Native(12).v + Native(1).v"), "13");
  // After every host and script call the value stack and the call stack are both empty again.
  EXPECT_EQ(v->_top, 0);
  EXPECT_EQ(v->_callsstacksize, 0);
}
} // namespace
