/*
 * Tests the VM thread's internals on a 64-slot stack: the push, pop and remove primitives, a
 * friend thread made from another VM, pooled source names, literal dumping, and stack growth at
 * frame entry. The growth cases use hand-built prototypes from pvTestAsm.h. One is a deep call
 * that moves an open outer cell. One is a function with 31 defaults called high on the stack. One
 * is a `_call` metamethod with 40 arguments. Each call puts its frame base at the current top, so
 * the frame's slots start where earlier pushes ended.
 */
#include "pvTestAsm.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>

namespace
{
// The 64-slot stack is small on purpose, so the growth tests below must make it resize.
class ThreadTest : public VmInternalsTest
{
protected:
  ThreadTest() : VmInternalsTest(64) {}
};

TEST_F(ThreadTest, StackPrimitives)
{
  for (int64_t i = 0; i < 4; i++)
    v->Push(PVObjectPtr(i));
  // After pushing 0 to 3, removing the top leaves 0, 1, 2 with the top at 3.
  v->RemoveAt(-1);
  EXPECT_EQ(v->_top, 3);
  EXPECT_EQ(v->Top()._unVal.nInteger, 2);
  EXPECT_EQ(v->StackAt(3)._type, OT_NULL) << "the old top slot is cleared";
  v->RemoveAt(1); // frame slot 0 (the frame base is 0 here)
  // Removing frame slot 0 shifts the rest down, leaving 1, 2.
  EXPECT_EQ(v->StackAt(0)._unVal.nInteger, 1);
  EXPECT_EQ(v->StackFromTop(-1)._unVal.nInteger, 2);
  v->Pop(2);
  EXPECT_EQ(v->_top, 0);
}

TEST_F(ThreadTest, FriendThreadsShareTheRootUntilChanged)
{
  // A native error handler, set so that the friend thread's inherited handler can be compared to
  // it.
  v->_errorhandler = PVObjectPtr(PVNativeClosure::Create(v->_ss, [](PVVM *) -> int64_t { return 0; }, 0));
  PVVM *t = PVVM::Create(v->_ss);
  // hold keeps t alive; nulling it at the end drops the last reference, and that must call the
  // release hook once with _foreignptr and a size of 0.
  PVObjectPtr hold(t);
  t->Init(v, 32);
  EXPECT_EQ(t->_roottable._unVal.pTable, v->_roottable._unVal.pTable);
  EXPECT_TRUE(pv_raw_equal(t->_errorhandler, v->_errorhandler));
  // A new root for t alone leaves v's root untouched.
  t->_roottable = PVTable::Create(v->_ss, 0);
  EXPECT_NE(t->_roottable._unVal.pTable, v->_roottable._unVal.pTable);

  // Static because the hook is a lambda without captures, so it cannot reach locals.
  static void *seen;
  static int calls;
  seen = nullptr;
  calls = 0;
  int marker = 0;
  t->_foreignptr = &marker;
  t->_releasehook = [](void *p, int64_t size) -> int64_t {
    seen = p;
    calls++;
    EXPECT_EQ(size, 0);
    return 0;
  };
  hold.Null();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &marker);
  // Drops the handler set above before the fixture closes the VM.
  v->_errorhandler.Null();
}

TEST_F(ThreadTest, SourceNamesArePooled)
{
  // The same text at another address gives back the same pooled pointer. A null name gives "" and
  // is counted too, which makes three names.
  const char *a = v->LookupSourceName("main.nut");
  std::string copy = "main.nut";
  EXPECT_EQ(v->LookupSourceName(copy.c_str()), a);
  EXPECT_NE(v->LookupSourceName("other.nut"), a);
  EXPECT_STREQ(v->LookupSourceName(nullptr), "");
  EXPECT_EQ(v->_nsourcenames, 3);
}

TEST_F(ThreadTest, DumpLiteralPrintsEachKindItsOwnWay)
{
  PVObjectPtr tab(PVTable::Create(v->_ss, 0));
  char expect_table[64];
  // The table line includes the table's address, so its expected text is built at run time.
  snprintf(expect_table, sizeof(expect_table), "(table %p)", static_cast<void *>(tab._unVal.pTable));
  struct Case
  {
    PVObjectPtr value;
    std::string text;
  } cases[] = {
    {PVObjectPtr(true), "true"},
    {PVObjectPtr(false), "false"},
    {PVObjectPtr(int64_t(-42)), "{-42}"},
    {PVObjectPtr(1.5f), "{1.500000}"},
    {PVObjectPtr(v->NewString("a b")), "\"a b\""},
    {tab, expect_table},
  };
  for (const Case &c : cases)
  {
    testing::internal::CaptureStdout();
    PVVM::DumpLiteral(c.value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

TEST_F(ThreadTest, StackGrowsAtFrameEntryAndOuterCellsFollow)
{
  // A closure capturing local 1 is made before a deep call grows the stack.
  ProtoSpec deep;
  deep.nparams = 1;
  deep.stacksize = 200; // more than the 64-slot initial stack
  // Loads 1 into slot 150 and returns it; a 200-slot frame cannot fit in a 64-slot stack.
  deep.code = {I(OP_LOADINT, 150, 1), I(OP_RETURN, 1, 150)};
  ProtoSpec getter;
  getter.nparams = 1;
  getter.outers = {{otLOCAL, 1}};
  getter.code = {I(OP_GETOUTER, 1, 0), I(OP_RETURN, 1, 1)};
  ProtoSpec outer;
  outer.nparams = 1;
  outer.functions = {build_proto(v, getter), build_proto(v, deep)};
  outer.code = {
    I(OP_LOADINT, 1, 0),
    I(OP_CLOSURE, 2, 0),  // captures s1 while it is open
    I(OP_CLOSURE, 3, 1),
    I(OP_MOVE, 6, 0),
    I(OP_CALL, 5, 3, 6, 1), // the deep call resizes the stack
    I(OP_LOADINT, 1, 77),   // written through the relocated slot
    I(OP_MOVE, 7, 0),
    I(OP_CALL, 6, 2, 7, 1), // getter sees 77 through its open cell
    I(OP_ADD, 6, 5, 6),
    I(OP_RETURN, 1, 6),
  };
  // The vector's size before the calls, to show that the deep call made it grow.
  int64_t before = int64_t(v->_stack.size());
  PVObjectPtr clo = make_closure(v, outer), res;
  ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
  EXPECT_GT(int64_t(v->_stack.size()), before);
  // 1 from the deep call plus 77 read by the getter through its cell gives 78.
  EXPECT_EQ(res._unVal.nInteger, 78);
}
} // namespace

namespace
{
TEST_F(ThreadTest, ManyDefaultParametersNearTheStackEnd)
{
  // 31 parameters with defaults, called with `this` alone from high up on a 64-slot stack:
  // the defaults land above the caller's guaranteed free slots, so the stack must grow first.
  ProtoSpec s;
  // `this` plus 31 parameters that take defaults; the body returns slot 31, the last default.
  s.nparams = 32;
  s.stacksize = 33;
  for (int i = 0; i < 31; i++)
    s.defaultslots.push_back(0);
  s.code = {I(OP_RETURN, 1, 31)};
  PVObjectPtr proto(build_proto(v, s));
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  PVClosure *c = PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root);
  PVObjectPtr clo(c);
  // Slot i + 1 gets default 100 + i, so slot 31 holds 130.
  for (int i = 0; i < 31; i++)
    c->_defaultparams[i] = PVObjectPtr(int64_t(i + 100));
  // 45 pushes put the frame base at 45; a 33-slot frame then reaches slot 78, past the 64-slot
  // stack.
  for (int i = 0; i < 45; i++)
    v->PushNull();
  PVObjectPtr res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  ASSERT_TRUE(v->Call(clo, 1, base, res, false)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 130);
  // 45 nulls plus `this`.
  v->Pop(46);
}
} // namespace

namespace
{
TEST_F(ThreadTest, CallMetamethodWithManyArgumentsNearTheStackEnd)
{
  // A table whose delegate has _call, called with 40 arguments from a frame that fills most
  // of the 64-slot stack.
  PVObjectPtr counter(PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      // Answers the slot count from its frame base to the top, which is how many arguments it was
      // called with.
      vm->Push(PVObjectPtr(vm->_top - vm->_stackbase));
      return 1;
    },
    0));
  PVObjectPtr del(PVTable::Create(v->_ss, 0)), obj(PVTable::Create(v->_ss, 0));
  del._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("_call")), counter);
  // With this delegate, calling obj dispatches to the delegate's _call.
  obj._unVal.pTable->SetDelegate(del._unVal.pTable);
  ProtoSpec s;
  s.nparams = 2;
  s.stacksize = 48;
  s.code = {I(OP_MOVE, 3, 0)};
  for (int i = 0; i < 40; i++)
    s.code.push_back(I(OP_LOADINT, uint8_t(4 + i), i));
  // The result goes to slot 2, the callee is obj in slot 1, and 41 arguments start at slot 3:
  // `this` and the 40 integers.
  s.code.push_back(I(OP_CALL, 2, 1, 3, 41));
  s.code.push_back(I(OP_RETURN, 1, 2));
  PVObjectPtr clo = make_closure(v, s), res;
  ASSERT_TRUE(run_closure(v, clo, {obj}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 42) << "the metamethod sees the object, `this` and 40 arguments";
  obj._unVal.pTable->SetDelegate(nullptr);
}
} // namespace
