#include "script_vm/pvAllocContext.h"
#include "script_vm/pvCompiler.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvVM.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class GCTest : public VmInternalsTest
{
protected:
  PVObjectPtr str(const char *s) { return PVObjectPtr(v->NewString(s)); }
  PVObjectPtr table() { return PVObjectPtr(PVTable::Create(ss, 0)); }
  static PVTable *T(const PVObject &o) { return o._unVal.pTable; }
  PVObjectPtr weak(const PVObjectPtr &o)
  {
    return PVObjectPtr(o._unVal.pRefCounted->GetWeakRef(ss->_alloc_ctx, o._type, 0));
  }
  int64_t live() const { return pv_vm_allocctx_live_blocks(ss->_alloc_ctx); }
  bool on_chain(const PVCollectable *c) const
  {
    for (PVCollectable *p = ss->_gc_chain; p; p = p->_next)
      if (p == c)
        return true;
    return false;
  }
  // No object anywhere on the chain carries the mark bit.
  bool chain_unmarked() const
  {
    for (PVCollectable *p = ss->_gc_chain; p; p = p->_next)
      if (p->_uiRef & PVCollectable::MARK_FLAG)
        return false;
    return true;
  }

  // Compiles and runs a script with the root table as `this`; the closure and its
  // prototype are dropped before returning.
  void run(const char *src) { run_on(v, src); }
  void run_on(PVVM *th, const char *src)
  {
    PVObjectPtr proto, res;
    ASSERT_TRUE(pv_compile_buffer(v, src, int64_t(strlen(src)), "gc", proto, false));
    PVWeakRef *root = T(v->_roottable)->GetWeakRef(ss->_alloc_ctx, OT_TABLE, 0);
    PVObjectPtr clo(PVClosure::Create(ss, proto._unVal.pFunctionProto, root));
    proto.Null();
    int64_t base = th->_top;
    th->Push(th->_roottable);
    bool ok = th->Call(clo, 1, base, res, false);
    th->Pop();
    ASSERT_TRUE(ok) << (th->_lasterror._type == OT_STRING ? th->_lasterror._unVal.pString->_val : "");
  }
};

TEST_F(GCTest, TableCycleSurvivesUntilCollectedAndItsWeakReferenceThenReadsNull)
{
  EXPECT_EQ(pv_collectgarbage(v), 0) << "a fresh VM has nothing unreachable";
  int64_t before = live();
  PVObjectPtr w;
  {
    PVObjectPtr a = table(), b = table();
    T(a)->NewSlot(str("other"), b);
    T(b)->NewSlot(str("other"), a);
    w = weak(a);
  }
  EXPECT_EQ(pv_deref_weak(w)._type, OT_TABLE) << "reference counting alone keeps the pair";
  EXPECT_EQ(pv_collectgarbage(v), 2);
  EXPECT_EQ(pv_deref_weak(w)._type, OT_NULL);
  EXPECT_EQ(w._type, OT_WEAKREF) << "the weak reference itself stays valid";
  w.Null();
  EXPECT_LT(live(), before + 1) << "both tables and their nodes are freed";
  EXPECT_TRUE(chain_unmarked());
  EXPECT_EQ(pv_collectgarbage(v), 0);
}

TEST_F(GCTest, PairReachableOnlyThroughAWeakReferenceIsCollected)
{
  {
    PVObjectPtr a = table(), b = table();
    T(a)->NewSlot(str("other"), b);
    T(b)->NewSlot(str("other"), a);
    T(v->_roottable)->NewSlot(str("w"), weak(a));
  }
  EXPECT_EQ(pv_collectgarbage(v), 2);
  PVObjectPtr got;
  ASSERT_TRUE(T(v->_roottable)->Get(str("w"), got));
  EXPECT_EQ(got._type, OT_NULL) << "the slot's weak reference reads null";
}

TEST_F(GCTest, CycleThroughTableArrayClosureAndOuterIsCollected)
{
  run("local warm = {}");
  v->_lasterror.Null();
  int64_t before = live();
  // t -> a -> t, and t -> f -> (closed outer) -> a: nothing outside holds any of them once
  // the script has returned.
  run("local t = {}\n"
      "local a = [t, function() { return t }]\n"
      "t.a <- a\n"
      "t.f <- function() { return a }\n"
      "t.g <- a[1]\n");
  EXPECT_GT(live(), before) << "the cycle outlives the script";
  EXPECT_GE(pv_collectgarbage(v), 4);
  EXPECT_EQ(live(), before) << "everything the script made is freed";
  EXPECT_EQ(pv_collectgarbage(v), 0);
}

TEST_F(GCTest, ReachableObjectsSurviveWithTheirContents)
{
  // Each root holds a table that refers to itself, so only marking keeps it.
  auto self_ref = [&]() {
    PVObjectPtr t = table();
    T(t)->NewSlot(str("self"), t);
    T(t)->NewSlot(str("n"), PVObjectPtr(int64_t(7)));
    return t;
  };
  std::vector<PVObjectPtr> weaks;
  auto keep = [&](PVObjectPtr t) {
    weaks.push_back(weak(t));
    return t;
  };
  T(v->_roottable)->NewSlot(str("root"), keep(self_ref()));
  T(ss->_registry)->NewSlot(str("reg"), keep(self_ref()));
  T(ss->_consts)->NewSlot(str("const"), keep(self_ref()));
  {
    // Reached only as the delegate of a rooted table.
    PVObjectPtr holder = table(), d = keep(self_ref());
    T(holder)->SetDelegate(T(d));
    T(v->_roottable)->NewSlot(str("holder"), holder);
  }
  {
    // Reached through an array element and a native closure's outer value.
    PVObjectPtr a(PVArray::Create(ss, 0));
    a._unVal.pArray->Append(keep(self_ref()));
    PVObjectPtr nc(PVNativeClosure::Create(ss, nullptr, 1));
    nc._unVal.pNativeClosure->_outervalues[0] = keep(self_ref());
    a._unVal.pArray->Append(nc);
    T(v->_roottable)->NewSlot(str("arr"), a);
  }
  // A stack slot far above the top: the whole buffer counts.
  v->_stack[900] = keep(self_ref());
  v->_lasterror = keep(self_ref());

  EXPECT_EQ(pv_collectgarbage(v), 0);
  for (size_t i = 0; i < weaks.size(); i++)
  {
    const PVObject &t = pv_deref_weak(weaks[i]);
    ASSERT_EQ(t._type, OT_TABLE) << "root " << i;
    PVObjectPtr n;
    EXPECT_TRUE(T(t)->Get(str("n"), n)) << "root " << i << " keeps its contents";
    EXPECT_EQ(n._unVal.nInteger, 7);
  }
  EXPECT_TRUE(chain_unmarked());
  v->_stack[900].Null();
  v->_lasterror.Null();
  EXPECT_EQ(pv_collectgarbage(v), 2);
}

TEST_F(GCTest, ResurrectHandsTheCycleBackAndALaterCollectionFreesIt)
{
  PVObjectPtr w;
  {
    PVObjectPtr a = table(), b = table();
    T(a)->NewSlot(str("other"), b);
    T(b)->NewSlot(str("other"), a);
    w = weak(a);
  }
  int64_t top = v->_top;
  EXPECT_EQ(pv_gc_resurrect_unreachable(ss, v), 2);
  ASSERT_EQ(v->_top, top + 1);
  PVObjectPtr arr = v->Top();
  v->Pop();
  ASSERT_EQ(arr._type, OT_ARRAY);
  ASSERT_EQ(arr._unVal.pArray->Size(), 2u);
  bool found = false;
  for (uint64_t i = 0; i < 2; i++)
  {
    EXPECT_EQ(arr._unVal.pArray->_values[i]._type, OT_TABLE);
    found |= pv_raw_equal(arr._unVal.pArray->_values[i], pv_deref_weak(w));
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(on_chain(pv_deref_weak(w)._unVal.pCollectable)) << "resurrected objects are back on the chain";
  EXPECT_TRUE(chain_unmarked());
  PVObjectPtr other;
  EXPECT_TRUE(T(pv_deref_weak(w))->Get(str("other"), other)) << "nothing was finalized";
  other.Null();
  arr.Null();
  EXPECT_EQ(pv_collectgarbage(v), 2);
  EXPECT_EQ(pv_deref_weak(w)._type, OT_NULL);
}

TEST_F(GCTest, ResurrectCountsButLeavesOutPrototypes)
{
  // A prototype whose literal is a table that holds the prototype.
  {
    PVObjectPtr p(PVFunctionProto::Create(ss, 0, 1, 1, 0, 0, 0, 0, 0, 0));
    PVObjectPtr t = table();
    p._unVal.pFunctionProto->_literals[0] = t;
    T(t)->NewSlot(str("proto"), p);
  }
  EXPECT_EQ(pv_gc_resurrect_unreachable(ss, v), 2);
  PVObjectPtr arr = v->Top();
  v->Pop();
  ASSERT_EQ(arr._type, OT_ARRAY);
  ASSERT_EQ(arr._unVal.pArray->Size(), 1u);
  EXPECT_EQ(arr._unVal.pArray->_values[0]._type, OT_TABLE);
  arr.Null();
  EXPECT_EQ(pv_collectgarbage(v), 2);
}

TEST_F(GCTest, NothingUnreachableGivesZeroAndNull)
{
  T(v->_roottable)->NewSlot(str("keep"), table());
  int64_t top = v->_top;
  EXPECT_EQ(pv_collectgarbage(v), 0);
  EXPECT_EQ(pv_gc_resurrect_unreachable(ss, v), 0);
  ASSERT_EQ(v->_top, top + 1);
  EXPECT_EQ(v->Top()._type, OT_NULL);
  v->Pop();
}

TEST_F(GCTest, ObjectHeldFromOutsideSurvivesFinalizationAndStaysOnTheChain)
{
  PVObjectPtr t = table();
  T(t)->NewSlot(str("self"), t);
  T(t)->NewSlot(str("other"), table());
  EXPECT_EQ(pv_collectgarbage(v), 2) << "the table and the table it held";
  ASSERT_EQ(t._type, OT_TABLE);
  EXPECT_EQ(T(t)->CountUsed(), 0u) << "finalized: its references are dropped";
  EXPECT_TRUE(on_chain(t._unVal.pCollectable)) << "a later collection or the close still reaches it";
  EXPECT_TRUE(chain_unmarked());
  // Made part of a cycle again, it is found again.
  T(t)->NewSlot(str("self"), t);
  EXPECT_EQ(pv_collectgarbage(v), 1);
  T(t)->NewSlot(str("self"), t);
  // Left in a cycle and still held: the close breaks it.
}

TEST_F(GCTest, ScriptFunctionsRunTheCollector)
{
  run("local a = {}, b = [null]\n"
      "a.b <- b; b[0] = a\n"
      "a = null; b = null\n"
      "getroottable().n1 <- collectgarbage()\n"
      "local c = {}; c.c <- c; c = null\n"
      "local r = resurrectunreachable()\n"
      "getroottable().kind <- type(r)\n"
      "getroottable().n2 <- type(resurrectunreachable())\n");
  PVObjectPtr n1, kind, n2;
  ASSERT_TRUE(T(v->_roottable)->Get(str("n1"), n1));
  EXPECT_EQ(n1._type, OT_INTEGER);
  EXPECT_EQ(n1._unVal.nInteger, 2);
  ASSERT_TRUE(T(v->_roottable)->Get(str("kind"), kind));
  EXPECT_STREQ(kind._unVal.pString->_val, "array");
  ASSERT_TRUE(T(v->_roottable)->Get(str("n2"), n2));
  EXPECT_STREQ(n2._unVal.pString->_val, "null") << "the resurrected table is alive again, held by r";
}

// Release hook of a thread that drops a table the root table holds, then asks for a
// collection of its own while the sweep is running.
PVVM *hook_vm = nullptr;
int64_t nested_count = -1;
int64_t drop_kept(void *, int64_t)
{
  PVObjectPtr key(hook_vm->NewString("kept"));
  hook_vm->RootTable()->Remove(key);
  nested_count = pv_collectgarbage(hook_vm);
  return 0;
}

TEST_F(GCTest, ReachableObjectFreedWhileUnreachableOnesAreFinalizedLeavesTheChainSound)
{
  PVObjectPtr kept = table();
  T(kept)->NewSlot(str("self"), table());
  T(v->_roottable)->NewSlot(str("kept"), kept);
  PVObjectPtr wk = weak(kept);
  kept.Null();
  {
    // An unreachable thread in a cycle with a table; finalizing it runs its release hook.
    PVObjectPtr th(PVVM::Create(ss));
    th._unVal.pThread->Init(v, 32);
    PVObjectPtr t = table();
    T(t)->NewSlot(str("thread"), th);
    th._unVal.pThread->_stack[0] = t;
    th._unVal.pThread->_releasehook = drop_kept;
    hook_vm = v;
  }
  EXPECT_EQ(pv_collectgarbage(v), 2);
  EXPECT_EQ(pv_deref_weak(wk)._type, OT_NULL) << "the hook freed the reachable table during the sweep";
  EXPECT_EQ(nested_count, 0) << "a collection asked for during the sweep does nothing";
  EXPECT_TRUE(chain_unmarked());
  // The chain is still walkable and complete: a new cycle is found.
  {
    PVObjectPtr c = table();
    T(c)->NewSlot(str("self"), c);
  }
  EXPECT_EQ(pv_collectgarbage(v), 1);
}

TEST_F(GCTest, ThreadRunningTheCollectionIsNeverFinalizedUnderItself)
{
  // A thread that only the host holds: no root reaches it.
  PVObjectPtr th(PVVM::Create(ss));
  th._unVal.pThread->Init(v, 64);
  run_on(th._unVal.pThread, "local x = {n = 5}\n"
                            "collectgarbage()\n"
                            "getroottable().seen <- x.n\n");
  PVObjectPtr seen;
  ASSERT_TRUE(T(v->_roottable)->Get(str("seen"), seen));
  EXPECT_EQ(seen._unVal.nInteger, 5) << "the asking thread's locals are intact";
  th._unVal.pThread->Finalize();
}

TEST_F(GCTest, AMillionNestedTablesAreMarkedAndCollectedWithoutDeepRecursion)
{
  constexpr int N = 1000000;
  int64_t before = live();
  PVObjectPtr key = str("next");
  PVObjectPtr w;
  {
    PVObjectPtr first = table(), head = first;
    for (int i = 1; i < N; i++)
    {
      PVObjectPtr t = table();
      T(t)->NewSlot(key, head);
      head = t;
    }
    // The innermost table points back at the outermost one: one long cycle.
    T(first)->NewSlot(key, head);
    w = weak(first);
    T(v->_roottable)->NewSlot(str("list"), head);
  }
  // Reachable: marking walks the whole chain a million levels deep.
  EXPECT_EQ(pv_collectgarbage(v), 0);
  EXPECT_EQ(pv_deref_weak(w)._type, OT_TABLE);
  EXPECT_TRUE(chain_unmarked());
  T(v->_roottable)->Remove(str("list"));
  EXPECT_GE(pv_collectgarbage(v), 1);
  EXPECT_EQ(pv_deref_weak(w)._type, OT_NULL);
  w.Null();
  EXPECT_LE(live(), before + 1) << "every table is freed";
}
} // namespace
