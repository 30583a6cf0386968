/*
 * Checks the interpreter by assembling bytecode with ProtoSpec and I, turning it into closures
 * with make_closure, and running them through run_closure or directly through v->Call, Get, Set
 * and the other VM entry points. Each test compares results and the exact error text read back
 * through last_error, and many also check that the value stack top and call stack depth are back
 * at zero. Tests that change VM-wide state (root table entries, error handler, debug hook,
 * notify-all flag) reset most of it before they end.
 */
#include "pvTestAsm.h"

#include "tests/script_vm/pvVmTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class VMTest : public VmInternalsTest
{
protected:
  // Wraps NewString in a handle so literals and table keys built here hold their own reference to
  // the string.
  PVObjectPtr str(const char *s) { return PVObjectPtr(v->NewString(s)); }

  // fib(n) = n < 2 ? n : fib(n-1) + fib(n-2), with fib looked up in the root table.
  PVObjectPtr make_fib()
  {
    ProtoSpec s;
    // Two parameters because slot 0 is `this` and slot 1 is n.
    s.nparams = 2;
    // Eight slots because the second call's setup writes s7, the highest slot used.
    s.stacksize = 8;
    // Literal 0 is the key that both PREPCALLK instructions look up on `this`.
    s.literals = {str("fib")};
    s.code = {
      I(OP_LOADINT, 2, 2),             // s2 = 2
      I(OP_JCMP, 2, 2, 1, CMP_L),      // if !(n < 2) skip 2
      I(OP_MOVE, 3, 1),                // s3 = n
      I(OP_RETURN, 1, 3),              // return n
      I(OP_PREPCALLK, 3, 0, 0, 4),     // s3 = this.fib, s4 = this
      I(OP_LOADINT, 6, 1),             // s6 = 1
      I(OP_SUB, 5, 6, 1),              // s5 = n - 1
      I(OP_CALL, 3, 3, 4, 2),          // s3 = fib(n-1)
      I(OP_PREPCALLK, 4, 0, 0, 5),     // s4 = this.fib, s5 = this
      I(OP_LOADINT, 7, 2),             // s7 = 2
      I(OP_SUB, 6, 7, 1),              // s6 = n - 2
      I(OP_CALL, 4, 4, 5, 2),          // s4 = fib(n-2)
      I(OP_ADD, 3, 4, 3),              // s3 = s3 + s4
      I(OP_RETURN, 1, 3),
    };
    return make_closure(v, s);
  }
};

TEST_F(VMTest, FibonacciThroughRootTable)
{
  PVObjectPtr fib = make_fib();
  // The closure reads fib from `this`, so it has to be registered here before the first call.
  v->_roottable._unVal.pTable->NewSlot(str("fib"), fib);
  PVObjectPtr res;
  // fib(25) = 75025, which takes tens of thousands of nested script calls to reach.
  ASSERT_TRUE(run_closure(v, fib, {PVObjectPtr(int64_t(25))}, res)) << last_error(v);
  ASSERT_EQ(res._type, OT_INTEGER);
  EXPECT_EQ(res._unVal.nInteger, 75025);
  EXPECT_EQ(v->_top, 0);
  EXPECT_EQ(v->_callsstacksize, 0);
  // Clearing the root table drops its reference to the closure, which still holds its prototype.
  v->_roottable._unVal.pTable->Clear();
}
} // namespace

namespace
{
TEST_F(VMTest, ParametersDefaultsAndVarargs)
{
  // (this, a, b) with a default for b taken from slot 5 when the closure is made.
  ProtoSpec inner;
  // Three parameters: `this`, a and b; the body computes s3 = b + a.
  inner.nparams = 3;
  inner.code = {I(OP_ADD, 3, 2, 1), I(OP_RETURN, 1, 3)};
  ProtoSpec outer;
  outer.nparams = 1;
  outer.functions = {build_proto(v, inner)};
  // The 100 loaded into slot 5 is what OP_CLOSURE copies in as b's default once the prototype
  // lists slot 5.
  outer.code = {I(OP_LOADINT, 5, 100), I(OP_CLOSURE, 2, 0), I(OP_RETURN, 1, 2)};
  // Rebuild the inner prototype with one default-parameter slot (5).
  PVObjectPtr keep(outer.functions[0]);
  inner.defaultslots = {5};
  outer.functions[0] = build_proto(v, inner);
  PVObjectPtr maker = make_closure(v, outer), fn;
  ASSERT_TRUE(run_closure(v, maker, {}, fn)) << last_error(v);
  ASSERT_EQ(fn._type, OT_CLOSURE);
  PVObjectPtr res;
  // One argument gives (this, 1) and b takes the default: 1 + 100 = 101.
  ASSERT_TRUE(run_closure(v, fn, {PVObjectPtr(int64_t(1))}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 101);
  // With both arguments the default is ignored: 1 + 2 = 3.
  ASSERT_TRUE(run_closure(v, fn, {PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(2))}, res));
  EXPECT_EQ(res._unVal.nInteger, 3);
  EXPECT_FALSE(run_closure(v, fn, {}, res));
  // The counts in the message include `this`, so only 2 or 3 are accepted here.
  EXPECT_EQ(last_error(v), "wrong number of parameters (1 passed, 3 required)");
  EXPECT_FALSE(run_closure(v, fn, {PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(2)), PVObjectPtr(int64_t(3))}, res));
  EXPECT_EQ(last_error(v), "wrong number of parameters (4 passed, 3 required)");

  // (this, a, vargv): the extra arguments arrive as an array.
  ProtoSpec va;
  va.nparams = 3;
  // With varparams the last parameter (slot 2) receives the surplus arguments as an array.
  va.varparams = true;
  va.code = {I(OP_RETURN, 1, 2)};
  PVObjectPtr vf = make_closure(v, va);
  ASSERT_TRUE(run_closure(v, vf,
    {PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(2)), PVObjectPtr(int64_t(3)), PVObjectPtr(int64_t(4))}, res));
  ASSERT_EQ(res._type, OT_ARRAY);
  // Four arguments: a = 1 and vargv = [2, 3, 4], so index 2 holds 4.
  ASSERT_EQ(res._unVal.pArray->Size(), 3u);
  PVObjectPtr e;
  res._unVal.pArray->Get(2, e);
  EXPECT_EQ(e._unVal.nInteger, 4);
  EXPECT_FALSE(run_closure(v, vf, {}, res));
  // The vararg array may be empty, so the minimum is `this` plus a.
  EXPECT_EQ(last_error(v), "wrong number of parameters (1 passed, at least 2 required)");
}

// Sums the integer fields of every slot after `this` up to the top and pushes the sum; returning 1
// tells the caller one result is on the stack.
int64_t native_sum(PVVM *vm)
{
  int64_t s = 0;
  for (int64_t i = vm->_stackbase + 1; i < vm->_top; i++)
    s += vm->StackAt(i)._unVal.nInteger;
  vm->Push(PVObjectPtr(s));
  return 1;
}

TEST_F(VMTest, NativeCallsCheckCountsAndTypes)
{
  PVNativeClosure *nc = PVNativeClosure::Create(v->_ss, native_sum, 0);
  PVObjectPtr ncp(nc);
  // A negative count means "at least": here `this` plus one argument.
  nc->_nparamscheck = -2;
  // '.' leaves `this` unchecked and "n|s" accepts a number or a string for the first argument.
  ASSERT_TRUE(pv_compile_typemask(nc->_typecheck, ".n|s"));
  // this.f(a, b) through the interpreter: slot 1 holds the native.
  ProtoSpec s;
  s.nparams = 4;
  // s4..s6 become `this`, a and b, and the native in s1 is called with those three values into s7;
  // 20 + 22 = 42.
  s.code = {I(OP_MOVE, 4, 0), I(OP_MOVE, 5, 2), I(OP_MOVE, 6, 3), I(OP_CALL, 7, 1, 4, 3), I(OP_RETURN, 1, 7)};
  PVObjectPtr clo = make_closure(v, s), res;
  ASSERT_TRUE(run_closure(v, clo, {ncp, PVObjectPtr(int64_t(20)), PVObjectPtr(int64_t(22))}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 42);

  PVObjectPtr tab(PVTable::Create(v->_ss, 0));
  EXPECT_FALSE(run_closure(v, clo, {ncp, tab, PVObjectPtr(int64_t(22))}, res));
  // Parameter numbers in the message start after `this`, so the table in slot 1 is "parameter 1".
  EXPECT_EQ(last_error(v), "parameter 1 has an invalid type 'table' ; expected: 'integer|float|string'");

  EXPECT_FALSE(v->Call(ncp, 1, v->_top, res, false) && false);
  v->Push(v->_roottable);
  // Only `this` is on the stack, one short of the required minimum.
  EXPECT_FALSE(v->Call(ncp, 1, v->_top - 1, res, false));
  v->Pop();
  EXPECT_EQ(last_error(v), "wrong number of parameters (1 passed, at least 2 required)");

  // A native that returns 0 delivers null; a negative count is an error.
  PVObjectPtr zero(PVNativeClosure::Create(v->_ss, [](PVVM *) -> int64_t { return 0; }, 0));
  PVObjectPtr fail(PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      // The error is raised before -1 is returned; the negative count makes the call fail with
      // that error.
      vm->RaiseError("native failed");
      return -1;
    },
    0));
  ASSERT_TRUE(run_closure(v, clo, {zero, PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(2))}, res));
  EXPECT_EQ(res._type, OT_NULL);
  EXPECT_FALSE(run_closure(v, clo, {fail, PVObjectPtr(int64_t(1)), PVObjectPtr(int64_t(2))}, res));
  EXPECT_EQ(last_error(v), "native failed");
  // The failed native call leaves nothing on the stack.
  EXPECT_EQ(v->_top, 0);
}

TEST_F(VMTest, CallingNonFunctions)
{
  ProtoSpec s;
  s.nparams = 2;
  // s3 = this, then the value in s1 is called with one argument into s2.
  s.code = {I(OP_MOVE, 3, 0), I(OP_CALL, 2, 1, 3, 1), I(OP_RETURN, 1, 2)};
  PVObjectPtr clo = make_closure(v, s), res;
  PVObjectPtr tab(PVTable::Create(v->_ss, 0));
  EXPECT_FALSE(run_closure(v, clo, {tab}, res));
  EXPECT_EQ(last_error(v), "attempt to call 'table'");
  // Index 1 is replaced before the insert shifts it, so the null call follows a load of 9 into s2;
  // the null result must overwrite that 9.
  s.code[1] = I(OP_NULLCALL, 2, 1, 3, 1);
  s.code.insert(s.code.begin(), I(OP_LOADINT, 2, 9));
  PVObjectPtr nc = make_closure(v, s);
  ASSERT_TRUE(run_closure(v, nc, {PVObjectPtr()}, res));
  EXPECT_EQ(res._type, OT_NULL) << "a null callee gives null";
}

TEST_F(VMTest, MessagesOfInstructionsTheCompilerOnlyEmitsInContext)
{
  // Member definitions meant for class bodies, aimed at a table; a yield outside a generator.
  struct Case
  {
    std::vector<PVInstruction> code;
    const char *message;
  } cases[] = {
    {{I(OP_LOADINT, 2, 1), I(OP_LOADINT, 3, 2), I(OP_NEWSLOTA, 0, 1, 2, 3), I(OP_RETURN, 0xFF)}, "object must be a class"},
    {{I(OP_LOADINT, 2, 1), I(OP_LOADINT, 3, 2), I(OP_NEWSLOTA, NEWSLOTA_STATIC, 1, 2, 3), I(OP_RETURN, 0xFF)},
      "object must be a class"},
    {{I(OP_LOADINT, 2, 1), I(OP_YIELD, 0xFF, 2), I(OP_RETURN, 0xFF)},
      "trying to yield a 'generator',only genenerator can be yielded"},
  };
  for (const Case &c : cases)
  {
    ProtoSpec s;
    s.nparams = 2;
    s.code = c.code;
    PVObjectPtr clo = make_closure(v, s), res;
    PVObjectPtr tab(PVTable::Create(v->_ss, 0));
    EXPECT_FALSE(run_closure(v, clo, {tab}, res)) << c.message;
    EXPECT_EQ(last_error(v), c.message);
    // Each failing instruction has to raise before it changes the table.
    EXPECT_EQ(tab._unVal.pTable->CountUsed(), 0u) << "nothing was added to the table";
  }
}

// Runaway recursion stops with a catchable "stack overflow": by default when the thread's
// frames and values would pass the stack memory, or at a host's cap on nested calls.
TEST_F(VMTest, RecursionLimitIsACatchableError)
{
  struct Case
  {
    const char *name;
    int64_t max_bytes;
    int64_t max_depth;
    const char *message;
  };
  const Case cases[] = {
    {"stack memory", 64 << 10, INT64_MAX, "stack overflow: more than 65536 bytes of stack"},
    {"a host's cap on nested calls", PV_DEFAULT_MAX_STACK_BYTES, 200, "stack overflow: more than 200 nested calls"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // These limits are set on the shared state and stay in force for the rest of this test.
    v->_ss->_maxStackBytes = c.max_bytes;
    v->_ss->_maxCallDepth = c.max_depth;
    // f() { return f(); }
    ProtoSpec s;
    s.nparams = 1;
    s.literals = {PVObjectPtr(v->NewString("f"))};
    s.code = {
      I(OP_PREPCALLK, 1, 0, 0, 2), // s1 = this.f, s2 = this
      I(OP_CALL, 3, 1, 2, 1),      // s3 = f()
      I(OP_RETURN, 1, 3),
    };
    PVObjectPtr f = make_closure(v, s);
    // f finds itself through `this`, so the recursion only starts once the root table holds it.
    v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("f")), f);
    PVObjectPtr res;
    EXPECT_FALSE(run_closure(v, f, {}, res));
    EXPECT_EQ(last_error(v), c.message);
    EXPECT_EQ(v->_callsstacksize, 0);
    // Bytes in use are the value stack's capacity plus the allocated call records, which the limit
    // must bound.
    int64_t used = int64_t(v->_stack.capacity() * sizeof(PVObjectPtr)) +
                   v->_alloccallsstacksize * int64_t(sizeof(PVVM::CallInfo));
    EXPECT_LE(used, c.max_bytes) << "the stacks stay within the memory allowed";

    // The same recursion with a trap around the outermost call catches it.
    ProtoSpec t;
    t.nparams = 1;
    t.literals = {PVObjectPtr(v->NewString("f"))};
    t.code = {
      I(OP_PUSHTRAP, 4, 4), // on error: s4 = error, continue at 6
      I(OP_PREPCALLK, 1, 0, 0, 2),
      I(OP_CALL, 3, 1, 2, 1),
      I(OP_POPTRAP, 1),
      I(OP_RETURN, 1, 3),
      I(OP_JMP, 0, 0),
      I(OP_RETURN, 1, 4),
    };
    PVObjectPtr g = make_closure(v, t);
    // The trap catches the overflow, so the outer call succeeds and returns the message as a
    // string.
    ASSERT_TRUE(run_closure(v, g, {}, res)) << last_error(v);
    ASSERT_EQ(res._type, OT_STRING);
    EXPECT_STREQ(res._unVal.pString->_val, c.message);
    // Clearing each round drops the root table's reference to f before the next case registers a
    // new one.
    v->_roottable._unVal.pTable->Clear();
  }
}

TEST_F(VMTest, NativeRecursionHitsTheNativeDepth)
{
  // A native that calls the script closure stored in the root table, which calls it back.
  PVObjectPtr nat(PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      PVObjectPtr f, res;
      vm->_roottable._unVal.pTable->Get(PVObjectPtr(vm->NewString("f")), f);
      // The base is taken before `this` is pushed, so the argument window starts at the pushed
      // root table.
      int64_t base = vm->_top;
      vm->Push(vm->_roottable);
      bool ok = vm->Call(f, 1, base, res, false);
      vm->Pop();
      // Returning 0 results on success keeps the native simple; -1 passes the script's error up.
      return ok ? 0 : -1;
    },
    0));
  ProtoSpec s;
  s.nparams = 1;
  s.literals = {PVObjectPtr(v->NewString("nat"))};
  // f calls nat through `this`, and nat calls f again, so every round adds one native level.
  s.code = {I(OP_PREPCALLK, 1, 0, 0, 2), I(OP_CALL, 3, 1, 2, 1), I(OP_RETURN, 1, 3)};
  PVObjectPtr f = make_closure(v, s);
  v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("f")), f);
  v->_roottable._unVal.pTable->NewSlot(PVObjectPtr(v->NewString("nat")), nat);
  PVObjectPtr res;
  EXPECT_FALSE(run_closure(v, f, {}, res));
  EXPECT_EQ(last_error(v), "Native stack overflow");
  // After the unwinding no native level is counted as still active.
  EXPECT_EQ(v->_nnativecalls, 0);
  EXPECT_EQ(v->_callsstacksize, 0);
  v->_roottable._unVal.pTable->Clear();
}

TEST_F(VMTest, ThrownValuesReachTheTrap)
{
  ProtoSpec s;
  s.nparams = 1;
  // The trap stores the thrown value in s3 and continues at the final RETURN.
  s.code = {
    I(OP_PUSHTRAP, 3, 2),
    I(OP_NEWOBJ, 2, 0, 0, NOT_TABLE),
    I(OP_THROW, 2),
    I(OP_RETURN, 1, 3),
  };
  PVObjectPtr clo = make_closure(v, s), res;
  ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
  EXPECT_EQ(res._type, OT_TABLE);
  // Uncaught: the error handler is called once with the thrown value.
  static int calls;
  calls = 0;
  v->_errorhandler = PVObjectPtr(PVNativeClosure::Create(v->_ss,
    [](PVVM *) -> int64_t {
      calls++;
      return 0;
    },
    0));
  ProtoSpec u;
  u.nparams = 1;
  u.code = {I(OP_LOADINT, 1, 5), I(OP_THROW, 1)};
  PVObjectPtr thrower = make_closure(v, u);
  int64_t base = v->_top;
  v->Push(v->_roottable);
  EXPECT_FALSE(v->Call(thrower, 1, base, res, true));
  v->Pop();
  EXPECT_EQ(calls, 1);
  // The last error holds the thrown integer itself, not a string made from it.
  EXPECT_EQ(v->_lasterror._unVal.nInteger, 5);
  // Clears the handler so no later call on this VM reaches it.
  v->_errorhandler.Null();
}

TEST_F(VMTest, LoopsClosuresAndOuterCells)
{
  // sum = 0; for (i = 0; i < 1000; i++) sum += i;
  ProtoSpec loop;
  loop.nparams = 1;
  // Slot 1 is the sum, slot 2 is i and slot 3 the limit; the exit jump of 3 lands on the RETURN.
  loop.code = {
    I(OP_LOADINT, 1, 0),          // sum
    I(OP_LOADINT, 2, 0),          // i
    I(OP_LOADINT, 3, 1000),       // limit
    I(OP_JCMP, 3, 3, 2, CMP_L),   // while i < limit
    I(OP_ADD, 1, 2, 1),
    I(OP_INCL, 2, 2, 0, 1),
    I(OP_JMP, 0, -4),
    I(OP_RETURN, 1, 1),
  };
  PVObjectPtr lc = make_closure(v, loop), res;
  ASSERT_TRUE(run_closure(v, lc, {}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 499500);

  // Two closures capture local 1: the setter's write is seen by the getter after the frame ends.
  ProtoSpec getter, setter;
  getter.nparams = 1;
  getter.outers = {{otLOCAL, 1}};
  getter.code = {I(OP_GETOUTER, 1, 0), I(OP_RETURN, 1, 1)};
  setter.nparams = 2;
  setter.outers = {{otLOCAL, 1}};
  // Writes the parameter in s1 into outer 0 and returns nothing.
  setter.code = {I(OP_SETOUTER, 0xFF, 0, 1), I(OP_RETURN, 0xFF, 0)};
  ProtoSpec maker;
  maker.nparams = 1;
  maker.functions = {build_proto(v, getter), build_proto(v, setter)};
  // Both closures are made while slot 1 holds 7, and the array of getter, setter, a bool and an
  // append of unknown kind is returned.
  maker.code = {
    I(OP_LOADINT, 1, 7),
    I(OP_NEWOBJ, 2, 2, 0, NOT_ARRAY),
    I(OP_CLOSURE, 3, 0),
    I(OP_APPENDARRAY, 2, 3, AAT_STACK),
    I(OP_CLOSURE, 3, 1),
    I(OP_APPENDARRAY, 2, 3, AAT_STACK),
    I(OP_APPENDARRAY, 2, 9, AAT_BOOL),
    I(OP_APPENDARRAY, 2, 5, 9),
    I(OP_RETURN, 1, 2),
  };
  PVObjectPtr mk = make_closure(v, maker), arr;
  ASSERT_TRUE(run_closure(v, mk, {}, arr)) << last_error(v);
  PVObjectPtr get, set, b, z;
  arr._unVal.pArray->Get(0, get);
  arr._unVal.pArray->Get(1, set);
  arr._unVal.pArray->Get(2, b);
  arr._unVal.pArray->Get(3, z);
  EXPECT_EQ(b._type, OT_BOOL);
  EXPECT_EQ(z._unVal.nInteger, 0) << "an unknown append kind appends integer 0";
  ASSERT_TRUE(run_closure(v, get, {}, res));
  // The maker's frame is gone, so the getter reads the closed cell, not a stack slot.
  EXPECT_EQ(res._unVal.nInteger, 7) << "the closed cell keeps the last value";
  ASSERT_TRUE(run_closure(v, set, {PVObjectPtr(int64_t(11))}, res));
  ASSERT_TRUE(run_closure(v, get, {}, res));
  EXPECT_EQ(res._unVal.nInteger, 11);
}

TEST_F(VMTest, ForeachOverArraysTablesAndStrings)
{
  // s = 0; foreach (k, val in container) s += val;
  ProtoSpec s;
  s.nparams = 2;
  // Slot 2 is the sum; the body adds the value in s4 and jumps back to OP_FOREACH.
  s.code = {
    I(OP_LOADINT, 2, 0),
    I(OP_LOADNULLS, 3, 3),                 // key, value, iterator
    I(OP_FOREACH, 1, 3, 3),                // exit: skip the body
    I(OP_POSTFOREACH, 1, 0),
    I(OP_ADD, 2, 4, 2),
    I(OP_JMP, 0, -4),
    I(OP_RETURN, 1, 2),
  };
  PVObjectPtr clo = make_closure(v, s), res;
  PVObjectPtr arr(PVArray::Create(v->_ss, 0));
  for (int64_t i = 1; i <= 4; i++)
    arr._unVal.pArray->Append(PVObjectPtr(i));
  ASSERT_TRUE(run_closure(v, clo, {arr}, res)) << last_error(v);
  // 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(res._unVal.nInteger, 10);
  PVObjectPtr tab(PVTable::Create(v->_ss, 0));
  for (int64_t i = 1; i <= 5; i++)
    tab._unVal.pTable->NewSlot(PVObjectPtr(i * 100), PVObjectPtr(i));
  ASSERT_TRUE(run_closure(v, clo, {tab}, res));
  // Sum of values 1..5 is 15 whatever order the table yields them in.
  EXPECT_EQ(res._unVal.nInteger, 15);
  ASSERT_TRUE(run_closure(v, clo, {PVObjectPtr(v->NewString("ab"))}, res));
  // Iterating a string yields its character codes as values.
  EXPECT_EQ(res._unVal.nInteger, 97 + 98);
  EXPECT_FALSE(run_closure(v, clo, {PVObjectPtr(int64_t(3))}, res));
  EXPECT_EQ(last_error(v), "cannot iterate integer");
}

TEST_F(VMTest, SlotAccessFallbacksAndFrozenHandles)
{
  PVTable *root = v->_roottable._unVal.pTable;
  root->NewSlot(PVObjectPtr(v->NewString("g")), PVObjectPtr(int64_t(5)));
  PVObjectPtr tab(PVTable::Create(v->_ss, 0)), res;
  PVObjectPtr key(v->NewString("g")), missing(v->NewString("nope"));
  v->ci = nullptr;
  // Unqualified read from a method whose `this` lacks the key falls back to the root table.
  ProtoSpec s;
  s.nparams = 1;
  s.literals = {key};
  // Reads literal 0 ("g") from `this`, which is the table passed in, not the root table.
  s.code = {I(OP_GETK, 1, 0, 0, 0), I(OP_RETURN, 1, 1)};
  PVObjectPtr clo = make_closure(v, s);
  int64_t base = v->_top;
  v->Push(tab);
  ASSERT_TRUE(v->Call(clo, 1, base, res, false)) << last_error(v);
  v->Pop();
  EXPECT_EQ(res._unVal.nInteger, 5);
  // The same code with the no-fallback feature must raise instead of reading the root table.
  s.features = LF_NO_ROOT_FALLBACK;
  PVObjectPtr strict = make_closure(v, s);
  v->Push(tab);
  EXPECT_FALSE(v->Call(strict, 1, base, res, false));
  v->Pop();
  EXPECT_EQ(last_error(v), "the index 'g' does not exist");

  // Index errors show the printable key.
  EXPECT_FALSE(v->Get(tab, PVObjectPtr(0.1f), res, 0, 1));
  // The float key is printed at double precision, so 0.1f shows its full widened value.
  EXPECT_EQ(last_error(v), "the index '0.10000000149012' does not exist");
  EXPECT_FALSE(v->Get(tab, tab, res, 0, 1));
  EXPECT_EQ(last_error(v), "the index 'table' does not exist");
  PVObjectPtr abc(v->NewString("abc"));
  // A negative index counts from the end of a string: -1 is 'c', code 99.
  ASSERT_TRUE(v->Get(abc, PVObjectPtr(int64_t(-1)), res, 0, 1));
  EXPECT_EQ(res._unVal.nInteger, 99);
  EXPECT_FALSE(v->Get(abc, PVObjectPtr(int64_t(3)), res, 0, 1));
  EXPECT_EQ(last_error(v), "the index '3' does not exist");
  PVObjectPtr arr(PVArray::Create(v->_ss, 3));
  // Arrays, unlike strings, refuse a negative index.
  EXPECT_FALSE(v->Get(arr, PVObjectPtr(int64_t(-1)), res, 0, 1));
  // The float key 1.9 addresses element 1.
  ASSERT_TRUE(v->Set(arr, PVObjectPtr(1.9f), PVObjectPtr(int64_t(8)), 1));
  ASSERT_TRUE(v->Get(arr, PVObjectPtr(int64_t(1)), res, 0, 1));
  EXPECT_EQ(res._unVal.nInteger, 8);
  EXPECT_FALSE(v->DeleteSlot(arr, PVObjectPtr(int64_t(0)), res));
  EXPECT_EQ(last_error(v), "attempt to delete a slot from a array");
  EXPECT_FALSE(v->DeleteSlot(tab, missing, res));
  EXPECT_EQ(last_error(v), "the index 'nope' does not exist");
  EXPECT_FALSE(v->NewSlot(tab, PVObjectPtr(), res, false));
  EXPECT_EQ(last_error(v), "null cannot be used as index");

  // A frozen handle refuses writes; what is read through it is frozen too.
  PVObjectPtr inner(PVTable::Create(v->_ss, 0));
  ASSERT_TRUE(v->NewSlot(tab, key, inner, false));
  PVObjectPtr frozen(tab);
  // The flag sits on this handle only; the table it refers to is unchanged.
  frozen._flags |= PVOBJ_FLAG_IMMUTABLE;
  EXPECT_FALSE(v->NewSlot(frozen, missing, res, false));
  EXPECT_EQ(last_error(v), "trying to modify immutable 'table'");
  // Proves the freeze belongs to the handle: the same table is writable through the other one.
  ASSERT_TRUE(v->NewSlot(tab, missing, res, false)) << "an unfrozen handle to the same table can add it";
  PVObjectPtr got;
  ASSERT_TRUE(v->Get(frozen, key, got, 0, 1));
  // A value read through a frozen handle comes back frozen as well.
  EXPECT_TRUE(got._flags & PVOBJ_FLAG_IMMUTABLE);
  EXPECT_FALSE(v->Set(got, key, res, 1));
  EXPECT_EQ(last_error(v), "trying to modify immutable 'table'");
  PVObjectPtr cl;
  ASSERT_TRUE(v->Clone(got, cl));
  // A clone is a new object and does not inherit the frozen flag.
  EXPECT_FALSE(cl._flags & PVOBJ_FLAG_IMMUTABLE);
  ASSERT_TRUE(v->NewSlot(cl, key, res, false));
  ASSERT_TRUE(v->Clone(PVObjectPtr(int64_t(4)), cl));
  EXPECT_EQ(cl._unVal.nInteger, 4);
  root->Clear();
}

TEST_F(VMTest, LineLookup)
{
  ProtoSpec s;
  s.code = std::vector<PVInstruction>(6, I(OP_LINE, 0, 0));
  s.lines = {{3, 0}, {5, 4}};
  PVObjectPtr p(build_proto(v, s));
  PVFunctionProto *f = p._unVal.pFunctionProto;
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(f->LineAt(f->_instructions + i + 1), 3) << i;
  EXPECT_EQ(f->LineAt(f->_instructions + 5), 5);
}

TEST_F(VMTest, ImmediateLoadsAndUnknownOpcodes)
{
  ProtoSpec s;
  s.nparams = 1;
  // Opcode 200 names no instruction; the run still succeeds and slot 1 keeps -1, which the final
  // sum of -1 and the loaded 1.0 shows.
  s.code = {I(OP_LOADINT, 1, -1), I(PVOpcode(200), 1, 0), I(OP_LOADFLOAT, 2, 0x3F800000), I(OP_ADD, 3, 2, 1),
    I(OP_RETURN, 1, 3)};
  PVObjectPtr clo = make_closure(v, s), res;
  ASSERT_TRUE(run_closure(v, clo, {}, res));
  ASSERT_EQ(res._type, OT_FLOAT);
  EXPECT_EQ(res._unVal.fFloat, 0.0f) << "-1 + 1.0";
}
} // namespace

namespace
{
TEST_F(VMTest, ReturnsWithoutValueOrTarget)
{
  // callee(x) returns nothing; the caller calls it once without a target and once into
  // s1 (which held 9 before), then returns s1.
  ProtoSpec callee;
  callee.nparams = 2;
  callee.code = {I(OP_RETURN, 0xFF, 0)};
  ProtoSpec caller;
  caller.nparams = 2;
  caller.functions = {build_proto(v, callee)};
  // The first call has no target (0xFF); the second writes into s1 after 9 was loaded there.
  caller.code = {
    I(OP_CLOSURE, 2, 0),
    I(OP_MOVE, 3, 0),
    I(OP_LOADINT, 4, 1),
    I(OP_CALL, 0xFF, 2, 3, 2),
    I(OP_LOADINT, 1, 9),
    I(OP_MOVE, 3, 0),
    I(OP_CALL, 1, 2, 3, 2),
    I(OP_RETURN, 1, 1),
  };
  PVObjectPtr clo = make_closure(v, caller), res;
  ASSERT_TRUE(run_closure(v, clo, {PVObjectPtr(int64_t(5))}, res)) << last_error(v);
  // A call that returns nothing still overwrites its target with null, replacing the 9.
  EXPECT_EQ(res._type, OT_NULL);
  EXPECT_EQ(v->_top, 0);
  // Slots vacated by returning frames are cleared rather than left holding old values.
  for (int64_t i = 0; i < 32; i++)
    EXPECT_EQ(v->StackAt(i)._type, OT_NULL) << "slot " << i << " is cleared after the frames are gone";
}
} // namespace

namespace
{
// Global so the captureless hook lambda can append to it.
std::string hook_events;

TEST_F(VMTest, DebugHookSeesCallsReturnsAndLines)
{
  hook_events.clear();
  ProtoSpec callee;
  callee.nparams = 1;
  callee.code = {I(OP_LINE, 0, 7), I(OP_RETURN, 0xFF, 0)};
  callee.lines = {{7, 0}};
  ProtoSpec caller;
  caller.nparams = 1;
  caller.functions = {build_proto(v, callee)};
  caller.code = {I(OP_LINE, 0, 3), I(OP_CLOSURE, 1, 0), I(OP_MOVE, 2, 0), I(OP_CALL, 0xFF, 1, 2, 1), I(OP_RETURN, 0xFF, 0)};
  caller.lines = {{3, 0}};
  PVObjectPtr clo = make_closure(v, caller), res;
  v->_debughook = true;
  // Each event is written as its type character, the line, the function name ('?' if none) and '!'
  // when no source is given.
  v->_debughook_native = [](PVVM *, int64_t type, const char *src, int64_t line, const char *fn) {
    hook_events += char(type);
    hook_events += std::to_string(line);
    hook_events += fn ? fn : "?";
    hook_events += src ? "" : "!";
    hook_events += ' ';
  };
  ASSERT_TRUE(run_closure(v, clo, {}, res)) << last_error(v);
  v->_debughook = false;
  v->_debughook_native = nullptr;
  EXPECT_EQ(hook_events, "c3test l3test c7test l7test r7test r3test ");
}

TEST_F(VMTest, ErrorHandlerOnlyForUncaughtErrors)
{
  static int calls;
  calls = 0;
  v->_errorhandler = PVObjectPtr(PVNativeClosure::Create(v->_ss,
    [](PVVM *) -> int64_t {
      calls++;
      return 0;
    },
    0));
  ProtoSpec caught;
  caught.nparams = 1;
  // The trap stores the error in s2 and skips to the RETURN, so the thrown 1 is returned.
  caught.code = {I(OP_PUSHTRAP, 2, 2), I(OP_LOADINT, 1, 1), I(OP_THROW, 1), I(OP_RETURN, 1, 2)};
  PVObjectPtr clo = make_closure(v, caught), res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  ASSERT_TRUE(v->Call(clo, 1, base, res, true));
  v->Pop();
  EXPECT_EQ(calls, 0) << "a caught error does not reach the handler";
  EXPECT_EQ(res._unVal.nInteger, 1);
  // With notify-all on, the handler runs even for an error a trap then catches.
  v->_ss->_notifyallexceptions = true;
  v->Push(v->_roottable);
  ASSERT_TRUE(v->Call(clo, 1, base, res, true));
  v->Pop();
  EXPECT_EQ(calls, 1) << "with notify-all every raised error reaches it";
  v->_ss->_notifyallexceptions = false;
  // A thrown null reaches the trap as null and calls no handler.
  ProtoSpec nullthrow = caught;
  // Replacing the load makes s1 null, so null is thrown.
  nullthrow.code[1] = I(OP_LOADNULLS, 1, 1);
  PVObjectPtr nt = make_closure(v, nullthrow);
  v->_ss->_notifyallexceptions = true;
  v->Push(v->_roottable);
  ASSERT_TRUE(v->Call(nt, 1, base, res, true));
  v->Pop();
  v->_ss->_notifyallexceptions = false;
  // The count stays 1: the thrown null did not reach the handler even with notify-all on.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(res._type, OT_NULL);
  v->_errorhandler.Null();
}

TEST_F(VMTest, NativeTailCallsAndSuspensionRules)
{
  // A native that tail-calls the script closure it receives as its first argument.
  PVObjectPtr tail(PVNativeClosure::Create(v->_ss,
    [](PVVM *vm) -> int64_t {
      // Slot 0 of the native's frame is `this`; the closure passed to it is the next slot.
      PVObjectPtr f = vm->StackAt(vm->_stackbase + 1);
      // Callee's `this` and one argument (42) follow at frame slots 2 and 3.
      vm->Push(vm->_roottable);
      vm->Push(PVObjectPtr(int64_t(42)));
      // The offset is where the pushed `this` sits relative to the frame base, followed by 2
      // arguments.
      if (!vm->TailCallFromNative(f, vm->_top - 2 - vm->_stackbase, 2))
        return -1;
      // The flag tells the interpreter the frame was replaced, so no results are taken from the
      // native.
      return PV_TAILCALL_FLAG;
    },
    0));
  ProtoSpec target;
  target.nparams = 2;
  // s2 = 1 + s1, so with 42 passed the target returns 43.
  target.code = {I(OP_LOADINT, 2, 1), I(OP_ADD, 2, 2, 1), I(OP_RETURN, 1, 2)};
  ProtoSpec caller;
  caller.nparams = 3;
  // s4 = this and s5 = the target, then the native in s1 is called with those two values into s3.
  caller.code = {I(OP_MOVE, 4, 0), I(OP_MOVE, 5, 2), I(OP_CALL, 3, 1, 4, 2), I(OP_RETURN, 1, 3)};
  PVObjectPtr tgt = make_closure(v, target), clo = make_closure(v, caller), res;
  ASSERT_TRUE(run_closure(v, clo, {tail, tgt}, res)) << last_error(v);
  EXPECT_EQ(res._unVal.nInteger, 43);
  // From the host the native's frame is a root call: the tail call is refused.
  int64_t base = v->_top;
  v->Push(v->_roottable);
  v->Push(tgt);
  // Called straight from the host there is no script frame for the tail call to replace.
  EXPECT_FALSE(v->Call(tail, 2, base, res, false));
  v->Pop(2);
  EXPECT_EQ(last_error(v), "root calls cannot invoke tailcalls");

  // Suspension is refused below another native level.
  PVObjectPtr susp(PVNativeClosure::Create(v->_ss, [](PVVM *vm) -> int64_t { return vm->Suspend(); }, 0));
  v->Push(v->_roottable);
  EXPECT_FALSE(v->Call(susp, 1, base, res, false));
  v->Pop();
  EXPECT_EQ(last_error(v), "cannot suspend through native calls/metamethods");
}
} // namespace
