/*
 * Tests script VM classes, instances and userdata through their internal fields. A class keeps
 * each member name in _members, mapped to an encoded integer that points into _defaultvalues for
 * fields or _methods for methods and static members. Closures under metamethod names go to
 * _metamethods instead. Creating an instance locks its class and any base, and after that new
 * non-static fields are refused. Instances copy the field defaults and share the class's member
 * table. The later tests cover host user-data areas, release hooks, and Finalize, which empties a
 * class so reference cycles can be freed.
 */
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"
#include "script_vm/pvUserData.h"
#include "script_vm/pvVM.h"
#include "tests/script_vm/pvTestAsm.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The helpers wrap strings, integers, closures and classes into objects, and C and In pull the
// class or instance pointer back out.
class ClassTest : public VmInternalsTest
{
protected:
  PVObjectPtr S(const char *s) { return PVObjectPtr(PVString::Create(ss, s)); }
  PVObjectPtr I(int64_t i) { return PVObjectPtr(i); }
  // A native closure whose function does nothing and returns 0; only its identity matters in these
  // tests.
  PVObjectPtr Native()
  {
    return PVObjectPtr(PVNativeClosure::Create(ss, [](PVVM *) -> int64_t { return 0; }, 0));
  }
  // Builds a script closure from a default ProtoSpec with no base class; a later test relies on
  // that null base.
  PVObjectPtr Script()
  {
    ProtoSpec spec;
    PVObjectPtr proto(build_proto(v, spec));
    return PVObjectPtr(PVClosure::Create(ss, proto._unVal.pFunctionProto, nullptr));
  }
  PVObjectPtr NewClass(PVClass *base = nullptr) { return PVObjectPtr(PVClass::Create(ss, base)); }
  static PVClass *C(const PVObjectPtr &o) { return o._unVal.pClass; }
  static PVInstance *In(const PVObjectPtr &o) { return o._unVal.pInstance; }
  // Returns the raw encoded integer stored for a name in the class's member table, or -1 if the
  // name is absent.
  int64_t MemberEntry(PVClass *c, const char *name)
  {
    PVObjectPtr m;
    if (!c->_members->Get(S(name), m))
      return -1;
    return m._unVal.nInteger;
  }
};

TEST_F(ClassTest, MembersAreEncodedFieldsAndMethodsWithTheirValues)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  EXPECT_EQ(c->_constructoridx, -1);
  EXPECT_EQ(c->_udsize, 0u);
  EXPECT_FALSE(c->_locked);
  PVObjectPtr m1 = Native(), m2 = Script();
  // Fields x and y are encoded as 0x02000000 and 0x02000001, indexes 0 and 1 in _defaultvalues.
  // Methods f and g, and the static k, get 0x01000000 to 0x01000002, indexes 0 to 2 in _methods. A
  // static integer therefore counts as a method slot.
  ASSERT_TRUE(c->NewSlot(ss, S("x"), I(10), false));
  ASSERT_TRUE(c->NewSlot(ss, S("f"), m1, false));
  ASSERT_TRUE(c->NewSlot(ss, S("y"), S("why"), false));
  ASSERT_TRUE(c->NewSlot(ss, S("g"), m2, false));
  ASSERT_TRUE(c->NewSlot(ss, S("k"), I(7), true)); // static member lives with the methods

  EXPECT_EQ(MemberEntry(c, "x"), 0x02000000);
  EXPECT_EQ(MemberEntry(c, "y"), 0x02000001);
  EXPECT_EQ(MemberEntry(c, "f"), 0x01000000);
  EXPECT_EQ(MemberEntry(c, "g"), 0x01000001);
  EXPECT_EQ(MemberEntry(c, "k"), 0x01000002);
  EXPECT_EQ(c->_defaultvalues.size(), 2u);
  EXPECT_EQ(c->_methods.size(), 3u);

  PVObjectPtr out;
  // Get decodes the member entry and returns the stored value, not the encoded integer.
  ASSERT_TRUE(c->Get(S("x"), out));
  EXPECT_EQ(out._unVal.nInteger, 10);
  ASSERT_TRUE(c->Get(S("g"), out));
  EXPECT_TRUE(pv_raw_equal(out, m2)) << "a class without a base stores a method as given";
  ASSERT_TRUE(c->Get(S("k"), out));
  EXPECT_EQ(out._unVal.nInteger, 7);
  EXPECT_FALSE(c->Get(S("nope"), out));
  EXPECT_FALSE(c->Get(PVObjectPtr(), out));
  // A null key is refused even for static members, and looking one up finds nothing.
  EXPECT_FALSE(c->NewSlot(ss, PVObjectPtr(), I(1), true)) << "a null key is never stored";

  // Redefinitions replace in place: a field's default, a method's value.
  ASSERT_TRUE(c->NewSlot(ss, S("x"), I(11), false));
  ASSERT_TRUE(c->NewSlot(ss, S("f"), m2, false));
  EXPECT_EQ(c->_defaultvalues.size(), 2u);
  EXPECT_EQ(c->_methods.size(), 3u);
  ASSERT_TRUE(c->Get(S("x"), out));
  EXPECT_EQ(out._unVal.nInteger, 11);
  ASSERT_TRUE(c->Get(S("f"), out));
  EXPECT_TRUE(pv_raw_equal(out, m2));

  // Iteration visits every member once with its value.
  std::vector<std::string> seen;
  PVObjectPtr pos, key, val;
  int64_t p;
  // Next takes the previous position, or null to start, and returns the next position or -1 at the
  // end. The loop feeds that position back in as an integer.
  while ((p = c->Next(pos, key, val)) != -1)
  {
    pos = I(p);
    std::string name = key._unVal.pString->_val;
    PVObjectPtr expect;
    ASSERT_TRUE(c->Get(key, expect));
    EXPECT_TRUE(pv_raw_equal(val, expect)) << name;
    seen.push_back(name);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(ClassTest, WeakDefaultsReadAsTheirTargetThroughGetAndNext)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  PVObjectPtr target(PVArray::Create(ss, 0));
  // A weak reference to an array is stored as a field default, while the test keeps the only
  // strong reference in target.
  PVObjectPtr weak(target._unVal.pArray->GetWeakRef(ss->_alloc_ctx, OT_ARRAY, 0));
  ASSERT_TRUE(c->NewSlot(ss, S("w"), weak, false));
  // With w as the only member, Next from a null start must return w. This lets Get and Next be
  // compared on the same field.
  auto read = [&](PVObjectPtr &viaget, PVObjectPtr &vianext) {
    ASSERT_TRUE(c->Get(S("w"), viaget));
    PVObjectPtr key;
    ASSERT_NE(c->Next(PVObjectPtr(), key, vianext), -1);
    EXPECT_TRUE(pv_raw_equal(key, S("w")));
  };
  PVObjectPtr a, b;
  read(a, b);
  EXPECT_TRUE(pv_raw_equal(a, target));
  EXPECT_TRUE(pv_raw_equal(b, target));
  // The instance copies the weak reference itself, not the target.
  PVObjectPtr inst(c->CreateInstance());
  EXPECT_EQ(In(inst)->Values()[0]._type, OT_WEAKREF);
  a.Null();
  b.Null();
  // Dropping every strong reference frees the array, after which Get, Next and the instance all
  // resolve the weak reference to null.
  target.Null();
  read(a, b);
  EXPECT_EQ(a._type, OT_NULL);
  EXPECT_EQ(b._type, OT_NULL);
  PVObjectPtr out;
  ASSERT_TRUE(In(inst)->Get(S("w"), out));
  EXPECT_EQ(out._type, OT_NULL);
}

TEST_F(ClassTest, ConstructorIndexIsTheMethodPosition)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  // The constructor index counts positions in _methods: a is 0, the static b is 1, and constructor
  // is 2.
  ASSERT_TRUE(c->NewSlot(ss, S("a"), Native(), false));
  ASSERT_TRUE(c->NewSlot(ss, S("b"), I(1), true));
  PVObjectPtr ctor = Native();
  ASSERT_TRUE(c->NewSlot(ss, S("constructor"), ctor, false));
  EXPECT_EQ(c->_constructoridx, 2);
  PVObjectPtr got;
  c->GetConstructor(got);
  EXPECT_TRUE(pv_raw_equal(got, ctor));
  // Redefining it keeps the position.
  ASSERT_TRUE(c->NewSlot(ss, S("constructor"), Native(), false));
  EXPECT_EQ(c->_constructoridx, 2);

  PVObjectPtr none = NewClass();
  // GetConstructor on a class without one yields null rather than failing.
  C(none)->GetConstructor(got);
  EXPECT_EQ(got._type, OT_NULL);
}

TEST_F(ClassTest, MetamethodClosuresGoToTheirSlotsNotTheMembers)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  PVObjectPtr add = Script(), get = Native();
  // Closures under metamethod names are stored in _metamethods, so they are neither members nor
  // counted as methods or defaults.
  ASSERT_TRUE(c->NewSlot(ss, S("_add"), add, false));
  ASSERT_TRUE(c->NewSlot(ss, S("_get"), get, false));
  EXPECT_TRUE(pv_raw_equal(c->_metamethods[MT_ADD], add));
  EXPECT_TRUE(pv_raw_equal(c->_metamethods[MT_GET], get));
  PVObjectPtr out;
  EXPECT_FALSE(c->Get(S("_add"), out));
  EXPECT_TRUE(c->_methods.size() == 0 && c->_defaultvalues.size() == 0);
  EXPECT_TRUE(c->GetMetaMethod(MT_ADD, out));
  EXPECT_FALSE(c->GetMetaMethod(MT_SUB, out));

  // A metamethod name bound to a plain value is an ordinary member.
  ASSERT_TRUE(c->NewSlot(ss, S("_sub"), I(3), false));
  EXPECT_TRUE(c->Get(S("_sub"), out));
  EXPECT_EQ(c->_metamethods[MT_SUB]._type, OT_NULL);

  // Instances answer metamethods from their class's slots.
  PVObjectPtr inst(c->CreateInstance());
  // The instance finds _add in its class's slots, and finds nothing for _sub because that is only
  // an ordinary member.
  EXPECT_TRUE(In(inst)->GetMetaMethod(v, MT_ADD, out));
  EXPECT_TRUE(pv_raw_equal(out, add));
  EXPECT_FALSE(In(inst)->GetMetaMethod(v, MT_SUB, out));
  // And through the VM's generic metamethod lookup, which the operators use.
  EXPECT_TRUE(v->GetMetaMethodOf(inst, MT_GET, out));
  EXPECT_TRUE(pv_raw_equal(out, get));
}

// What a locked class accepts: one row per kind of definition.
TEST_F(ClassTest, LockedClassRefusesOnlyNewAndNonStaticFields)
{
  // One row per kind of definition made after the class is locked; valuekind selects the value
  // built at the start of each iteration.
  struct Case
  {
    const char *what;
    const char *key;
    int valuekind; // 0 integer, 1 native closure, 2 script closure
    bool bstatic;
    bool accepted;
  };
  const Case cases[] = {
    {"new field", "z", 0, false, false},
    {"existing field, non-static", "x", 0, false, false},
    {"existing field, static", "x", 0, true, true},
    {"new method", "m", 1, false, true},
    {"new script method", "m2", 2, false, true},
    {"replaced method", "f", 1, false, true},
    {"new static member", "s", 0, true, true},
    {"metamethod", "_mul", 1, false, true},
  };
  for (const Case &tc : cases)
  {
    SCOPED_TRACE(tc.what);
    PVObjectPtr cls = NewClass();
    PVClass *c = C(cls);
    // Each row starts from a fresh class with field x and method f, which its first instance then
    // locks.
    ASSERT_TRUE(c->NewSlot(ss, S("x"), I(1), false));
    ASSERT_TRUE(c->NewSlot(ss, S("f"), Native(), false));
    PVObjectPtr inst(c->CreateInstance());
    ASSERT_TRUE(c->_locked);
    PVObjectPtr val = tc.valuekind == 0 ? I(42) : tc.valuekind == 1 ? Native() : Script();
    // Counts taken before the definition, to show that a refused one leaves both arrays unchanged.
    uint64_t nfields = c->_defaultvalues.size(), nmethods = c->_methods.size();
    EXPECT_EQ(c->NewSlot(ss, S(tc.key), val, tc.bstatic), tc.accepted);
    if (!tc.accepted)
    {
      EXPECT_EQ(c->_defaultvalues.size(), nfields);
      EXPECT_EQ(c->_methods.size(), nmethods);
      EXPECT_EQ(c->_defaultvalues[0]._unVal.nInteger, 1) << "a refused definition changes nothing";
    }
    // Even accepted definitions do not resize existing instances, which keep their one field
    // value.
    EXPECT_EQ(In(inst)->_nvalues, 1u) << "existing instances keep their size";
  }
}

TEST_F(ClassTest, RefusedDefinitionsLeaveTheReasonAsLastError)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  // Cleared first so the test can show that a successful definition leaves no error behind.
  v->_lasterror.Null();
  ASSERT_TRUE(pv_class_newslot(v, c, S("x"), I(1), false));
  EXPECT_EQ(v->_lasterror._type, OT_NULL);
  PVObjectPtr inst(c->CreateInstance());
  // A non-static field on a locked class fails and records the reason in _lasterror, while a
  // static one is still accepted.
  EXPECT_FALSE(pv_class_newslot(v, c, S("y"), I(2), false));
  ASSERT_EQ(v->_lasterror._type, OT_STRING);
  EXPECT_STREQ(v->_lasterror._unVal.pString->_val, "trying to modify a class that has already been instantiated");
  EXPECT_TRUE(pv_class_newslot(v, c, S("y"), I(2), true));
  // A finalized class accepts nothing; it is not locked, so the other reason is given.
  PVObjectPtr gone = NewClass();
  // A finalized class refuses even static members, and the message recorded is the one for an
  // existing property.
  C(gone)->Finalize();
  EXPECT_FALSE(pv_class_newslot(v, C(gone), S("z"), I(3), true));
  ASSERT_EQ(v->_lasterror._type, OT_STRING);
  EXPECT_STREQ(v->_lasterror._unVal.pString->_val, "the property 'z' already exists");
}

TEST_F(ClassTest, DerivedClassCopiesTheBaseAtCreationAndLocksItOnInstantiation)
{
  PVObjectPtr base = NewClass();
  PVClass *b = C(base);
  PVObjectPtr ctor = Native(), add = Native();
  ASSERT_TRUE(b->NewSlot(ss, S("x"), I(1), false));
  ASSERT_TRUE(b->NewSlot(ss, S("constructor"), ctor, false));
  ASSERT_TRUE(b->NewSlot(ss, S("_add"), add, false));
  // A user-data size set on the base, to show that the derived class inherits it.
  b->_udsize = 24;

  // The derived class copies the base's constructor index, user-data size, metamethods and member
  // table at creation, and keeps a pointer to the base.
  PVObjectPtr derived = NewClass(b);
  PVClass *d = C(derived);
  EXPECT_EQ(d->_base, b);
  EXPECT_FALSE(b->_locked) << "deriving does not lock the base";
  EXPECT_EQ(d->_constructoridx, 0);
  EXPECT_EQ(d->_udsize, 24u);
  EXPECT_TRUE(pv_raw_equal(d->_metamethods[MT_ADD], add));
  EXPECT_NE(d->_members, b->_members) << "the members table is a copy";
  PVObjectPtr out;
  ASSERT_TRUE(d->Get(S("x"), out));
  EXPECT_EQ(out._unVal.nInteger, 1);

  // Later changes on either side stay on that side.
  ASSERT_TRUE(b->NewSlot(ss, S("late"), I(2), false));
  // The base's later new field and its redefined x stay in the base, and the derived class still
  // reads its copied 1.
  ASSERT_TRUE(b->NewSlot(ss, S("x"), I(100), false));
  EXPECT_FALSE(d->Get(S("late"), out));
  ASSERT_TRUE(d->Get(S("x"), out));
  EXPECT_EQ(out._unVal.nInteger, 1);
  ASSERT_TRUE(d->NewSlot(ss, S("own"), I(3), false));
  EXPECT_FALSE(b->Get(S("own"), out));

  // A script method added to the derived class is stored as a copy whose `base` is the
  // derived class's base; the original closure is left as it was.
  PVObjectPtr m = Script();
  ASSERT_TRUE(d->NewSlot(ss, S("m"), m, false));
  ASSERT_TRUE(d->Get(S("m"), out));
  ASSERT_EQ(out._type, OT_CLOSURE);
  EXPECT_NE(out._unVal.pClosure, m._unVal.pClosure);
  EXPECT_EQ(out._unVal.pClosure->_base, b);
  EXPECT_EQ(out._unVal.pClosure->_function, m._unVal.pClosure->_function);
  EXPECT_EQ(m._unVal.pClosure->_base, nullptr);

  // Instantiating the derived class locks it and its base, so the base now refuses new non-static
  // fields.
  PVObjectPtr inst(d->CreateInstance());
  EXPECT_TRUE(d->_locked);
  EXPECT_TRUE(b->_locked) << "instantiating a derived class locks its base";
  EXPECT_FALSE(b->NewSlot(ss, S("another"), I(0), false));

  // instanceof walks the base chain, and only up.
  PVObjectPtr other = NewClass();
  // InstanceOf follows _base upward: a derived instance is an instance of the base, but not the
  // other way round.
  PVObjectPtr binst(b->CreateInstance());
  EXPECT_TRUE(In(inst)->InstanceOf(d));
  EXPECT_TRUE(In(inst)->InstanceOf(b));
  EXPECT_FALSE(In(inst)->InstanceOf(C(other)));
  EXPECT_FALSE(In(binst)->InstanceOf(d));
}

TEST_F(ClassTest, InstancesHoldTheirOwnFieldValues)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  PVObjectPtr method = Native();
  ASSERT_TRUE(c->NewSlot(ss, S("a"), I(1), false));
  ASSERT_TRUE(c->NewSlot(ss, S("b"), S("bee"), false));
  ASSERT_TRUE(c->NewSlot(ss, S("m"), method, false));
  // Two instances with two field values each, both delegating lookups to the class's member table.
  PVObjectPtr i1(c->CreateInstance()), i2(c->CreateInstance());
  EXPECT_EQ(In(i1)->_class, c);
  EXPECT_EQ(In(i1)->_nvalues, 2u);
  EXPECT_EQ(In(i1)->_delegate, c->_members);

  // Set succeeds only for fields; a method name or an unknown name returns false.
  ASSERT_TRUE(In(i1)->Set(S("a"), I(5)));
  EXPECT_FALSE(In(i1)->Set(S("m"), I(5))) << "methods are not per instance";
  EXPECT_FALSE(In(i1)->Set(S("zz"), I(5)));
  PVObjectPtr out;
  ASSERT_TRUE(In(i1)->Get(S("a"), out));
  EXPECT_EQ(out._unVal.nInteger, 5);
  ASSERT_TRUE(In(i2)->Get(S("a"), out));
  EXPECT_EQ(out._unVal.nInteger, 1) << "each instance has its own values";
  ASSERT_TRUE(c->Get(S("a"), out));
  EXPECT_EQ(out._unVal.nInteger, 1) << "the class default is untouched";
  ASSERT_TRUE(In(i2)->Get(S("m"), out));
  EXPECT_TRUE(pv_raw_equal(out, method));
  EXPECT_FALSE(In(i2)->Get(S("zz"), out));

  // A weak reference in a field reads as its target, and as null once the target dies.
  {
    PVObjectPtr target(PVTable::Create(ss, 0));
    PVObjectPtr weak(target._unVal.pTable->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0));
    ASSERT_TRUE(In(i1)->Set(S("b"), weak));
    ASSERT_TRUE(In(i1)->Get(S("b"), out));
    EXPECT_TRUE(pv_raw_equal(out, target));
    out.Null();
  }
  ASSERT_TRUE(In(i1)->Get(S("b"), out));
  EXPECT_EQ(out._type, OT_NULL);

  // A class without fields still gives its instances one null value.
  PVObjectPtr empty = NewClass();
  // An instance of a class with no fields still has one value slot, null, and its size includes
  // that slot.
  PVObjectPtr e(C(empty)->CreateInstance());
  EXPECT_EQ(In(e)->_nvalues, 1u);
  EXPECT_EQ(In(e)->Values()[0]._type, OT_NULL);
  EXPECT_EQ(In(e)->_memsize, sizeof(PVInstance) + sizeof(PVObjectPtr));
}

TEST_F(ClassTest, UserDataAreaIsTheZeroedTailOfTheBlockAndClonesGetTheirOwn)
{
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  // Sixteen bytes are reserved at the end of each instance block, after its one value slot.
  c->_udsize = 16;
  ASSERT_TRUE(c->NewSlot(ss, S("a"), I(1), false));
  // Reuse of a dirty block: a freed instance's area must not show through.
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    PVObjectPtr inst(c->CreateInstance());
    PVInstance *i = In(inst);
    ASSERT_NE(i->_userpointer, nullptr);
    EXPECT_EQ(static_cast<char *>(i->_userpointer), reinterpret_cast<char *>(i) + i->_memsize - 16);
    EXPECT_EQ(i->_memsize, sizeof(PVInstance) + sizeof(PVObjectPtr) + 16);
    const unsigned char zero[16] = {};
    EXPECT_EQ(memcmp(i->_userpointer, zero, 16), 0);
    // Dirtying the area lets the second round detect reuse of a freed block that was not cleared.
    memset(i->_userpointer, 0xAB, 16);
  }

  PVObjectPtr src(c->CreateInstance());
  memset(In(src)->_userpointer, 0xCD, 16);
  ASSERT_TRUE(In(src)->Set(S("a"), I(9)));
  // A hook set on the source, to show that Clone does not copy it.
  In(src)->_hook = [](void *, int64_t) -> int64_t { return 0; };
  PVObjectPtr copy(In(src)->Clone(ss));
  PVInstance *k = In(copy);
  EXPECT_EQ(k->_class, c);
  EXPECT_EQ(k->_hook, nullptr);
  EXPECT_EQ(static_cast<char *>(k->_userpointer), reinterpret_cast<char *>(k) + k->_memsize - 16);
  const unsigned char zero[16] = {};
  EXPECT_EQ(memcmp(k->_userpointer, zero, 16), 0) << "the host area is not copied";
  PVObjectPtr out;
  ASSERT_TRUE(k->Get(S("a"), out));
  EXPECT_EQ(out._unVal.nInteger, 9) << "a clone copies current values, not class defaults";
  // The hook is cleared so the lambda is not called when src is released.
  In(src)->_hook = nullptr;

  // Without a reserved area the user pointer stays null, for instances and clones alike.
  PVObjectPtr plain = NewClass();
  PVObjectPtr pi(C(plain)->CreateInstance());
  EXPECT_EQ(In(pi)->_userpointer, nullptr);
  PVObjectPtr pc(In(pi)->Clone(ss));
  EXPECT_EQ(In(pc)->_userpointer, nullptr);
}

// Records every hook call with the instance's reference count at that moment. It can also make the
// hook take a new strong reference once.
struct HookLog
{
  std::vector<std::pair<void *, int64_t>> calls;
  std::vector<uint64_t> counts;
  PVObjectPtr keep; // the instance a hook chose to keep alive
  bool resurrect = false;
  PVInstance *inst = nullptr;
};
// The hook only receives a pointer and a size, so it reaches its log through this global.
HookLog *hook_log = nullptr;

// On the first call with resurrect set, stores a new strong reference in keep, which makes the
// instance survive the drop.
int64_t instance_hook(void *p, int64_t size)
{
  hook_log->calls.emplace_back(p, size);
  hook_log->counts.push_back(hook_log->inst->_uiRef);
  if (hook_log->resurrect)
  {
    hook_log->resurrect = false;
    hook_log->keep = PVObjectPtr(hook_log->inst);
  }
  return 0;
}

TEST_F(ClassTest, InstanceReleaseHookRunsOncePerDropWithTheCountRaised)
{
  HookLog log;
  hook_log = &log;
  PVObjectPtr cls = NewClass();
  C(cls)->_udsize = 8;
  PVObjectPtr inst(C(cls)->CreateInstance());
  PVInstance *i = In(inst);
  i->_hook = instance_hook;
  log.inst = i;
  log.resurrect = true;
  inst.Null(); // the hook takes a reference: the instance survives
  ASSERT_EQ(log.calls.size(), 1u);
  // The hook receives the instance's user-data pointer and a size of 0.
  EXPECT_EQ(log.calls[0].first, i->_userpointer);
  EXPECT_EQ(log.calls[0].second, 0);
  EXPECT_EQ(log.counts[0], 1u) << "the count is raised while the hook runs";
  EXPECT_EQ(log.keep._unVal.pInstance, i);
  // After the hook, the one remaining reference is the one it stored in keep.
  EXPECT_EQ(i->_uiRef, 1u);
  // Taken so the test can show that the second drop frees blocks, after the hook runs without
  // resurrecting.
  int64_t live = pv_vm_allocctx_live_blocks(ss->_alloc_ctx);
  log.keep.Null(); // second drop to zero: hook again, then the instance goes
  EXPECT_EQ(log.calls.size(), 2u);
  EXPECT_LT(pv_vm_allocctx_live_blocks(ss->_alloc_ctx), live);
  // Reset so no later code calls the hook through a dangling log.
  hook_log = nullptr;
}

std::vector<std::pair<void *, int64_t>> *class_hook_calls = nullptr;
// Appends each hook call's pointer and size to the vector set by the running test.
int64_t record_hook(void *p, int64_t size)
{
  class_hook_calls->emplace_back(p, size);
  return 0;
}

TEST_F(ClassTest, ClassAndUserDataReleaseHooksGetTheirTagOrPayload)
{
  std::vector<std::pair<void *, int64_t>> calls;
  class_hook_calls = &calls;
  // Only the address of tag is used, as a value the class hook must receive back.
  int tag;
  {
    PVObjectPtr cls = NewClass();
    C(cls)->_typetag = &tag;
    C(cls)->_hook = record_hook;
    PVObjectPtr inst(C(cls)->CreateInstance());
    // The instance still holds the class, so releasing it waits until the instance goes at the end
    // of the block.
    cls.Null();
    EXPECT_TRUE(calls.empty()) << "an instance keeps its class alive";
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, &tag);
  EXPECT_EQ(calls[0].second, 0);

  calls.clear();
  // For every requested size, including 0, _size is 8 more than the payload. The payload is
  // 8-aligned within the first 8 bytes after the header, is zero-filled, and is what the hook
  // receives along with _size.
  for (int64_t size : {int64_t(0), int64_t(1), int64_t(13), int64_t(400)})
  {
    SCOPED_TRACE(size);
    PVObjectPtr ud(PVUserData::Create(ss, size));
    PVUserData *u = ud._unVal.pUserData;
    EXPECT_EQ(ud._type, OT_USERDATA);
    EXPECT_EQ(u->_size, size + 8);
    EXPECT_EQ(u->PayloadSize(), size);
    auto addr = reinterpret_cast<uintptr_t>(u->Payload());
    EXPECT_EQ(addr % 8, 0u);
    EXPECT_GE(addr, reinterpret_cast<uintptr_t>(u) + sizeof(PVUserData));
    EXPECT_LT(addr, reinterpret_cast<uintptr_t>(u) + sizeof(PVUserData) + 8);
    // One extra element keeps data() pointing at real storage when size is 0.
    std::vector<unsigned char> zero(size_t(size) + 1, 0);
    EXPECT_EQ(memcmp(u->Payload(), zero.data(), size_t(size)), 0);
    memset(u->Payload(), 0x5A, size_t(size)); // the whole payload is writable
    u->_hook = record_hook;
    void *payload = u->Payload();
    ud.Null();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, payload);
    EXPECT_EQ(calls[0].second, size + 8);
    calls.clear();
  }
  class_hook_calls = nullptr;
}

TEST_F(ClassTest, UserDataMetamethodsComeFromItsDelegate)
{
  PVObjectPtr ud(PVUserData::Create(ss, 8));
  PVUserData *u = ud._unVal.pUserData;
  PVObjectPtr out;
  // Without a delegate, userdata has no metamethods.
  EXPECT_FALSE(v->GetMetaMethodOf(ud, MT_GET, out));
  PVObjectPtr del(PVTable::Create(ss, 0));
  PVObjectPtr get = Native();
  del._unVal.pTable->NewSlot(S("_get"), get);
  ASSERT_TRUE(u->SetDelegate(del._unVal.pTable));
  ASSERT_TRUE(v->GetMetaMethodOf(ud, MT_GET, out));
  EXPECT_TRUE(pv_raw_equal(out, get));
  // SetDelegate takes a reference to the table, and Finalize drops it and clears the pointer.
  EXPECT_EQ(del._unVal.pTable->_uiRef, 2u);
  u->Finalize();
  EXPECT_EQ(u->_delegate, nullptr);
  EXPECT_EQ(del._unVal.pTable->_uiRef, 1u);
}

TEST_F(ClassTest, FinalizeBreaksCyclesAndCloseFreesEverything)
{
  // class -> static member instance -> class, and instance field -> itself: only the
  // close-time finalization can free these; the fixture checks that nothing is left.
  PVObjectPtr cls = NewClass();
  PVClass *c = C(cls);
  c->_udsize = 32;
  // A null default for self, which the instance then sets to itself. The static single holds the
  // instance, and the derived class holds itself as a static member.
  ASSERT_TRUE(c->NewSlot(ss, S("self"), PVObjectPtr(), false));
  ASSERT_TRUE(c->NewSlot(ss, S("m"), Native(), false));
  PVObjectPtr inst(c->CreateInstance());
  ASSERT_TRUE(In(inst)->Set(S("self"), inst));
  ASSERT_TRUE(c->NewSlot(ss, S("single"), inst, true));
  PVObjectPtr derived = NewClass(c);
  ASSERT_TRUE(C(derived)->NewSlot(ss, S("back"), derived, true));

  // Finalize drops the member table and methods, but keeps the count of defaults, reset to null.
  // After that Get, NewSlot and Next all fail.
  c->Finalize();
  EXPECT_EQ(c->_members, nullptr);
  EXPECT_EQ(c->_defaultvalues.size(), 1u) << "defaults keep their count, reset to null";
  EXPECT_EQ(c->_defaultvalues[0]._type, OT_NULL);
  EXPECT_EQ(c->_methods.size(), 0u);
  PVObjectPtr out;
  EXPECT_FALSE(c->Get(S("m"), out));
  EXPECT_FALSE(c->NewSlot(ss, S("m"), Native(), true));
  EXPECT_EQ(c->Next(PVObjectPtr(), out, out), -1);
  // The instance still lives (it holds itself); it can no longer reach members.
  EXPECT_FALSE(In(inst)->Get(S("self"), out));
  // Dropping the test's references leaves only the cyclic ones, which the fixture's teardown must
  // free.
  cls.Null();
  inst.Null();
  derived.Null();
}
} // namespace
