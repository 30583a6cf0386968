// Interpreter speed on hand-assembled programs: fib(30) through the root table and a
// 1e8-iteration integer loop. The same programs written for lua5.4 are timed by
// bench/script_vm/lua_reference.sh for a side-by-side ratio.
#include "script_vm/pvVM.h"

#include <benchmark/benchmark.h>

namespace
{
// Sizes for the prototype come from the two lists; hold keeps the prototype referenced while the
// weak reference to the root table and the closure that uses it are created.
PVObjectPtr make(PVVM *v, std::initializer_list<PVInstruction> code, int64_t nparams, int64_t stacksize,
  std::initializer_list<PVObjectPtr> lits)
{
  PVFunctionProto *f = PVFunctionProto::Create(v->_ss, 0, int64_t(code.size()), int64_t(lits.size()), nparams, 0, 0, 0, 0, 0);
  PVObjectPtr hold(f);
  int i = 0;
  for (const PVInstruction &ins : code)
    f->_instructions[i++] = ins;
  i = 0;
  for (const PVObjectPtr &l : lits)
    f->_literals[i++] = l;
  f->_stacksize = stacksize;
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  return PVObjectPtr(PVClosure::Create(v->_ss, f, root));
}

// The call frame starts at the current stack top, with the root table pushed as the first argument
// and arg as the second; both are popped after the call, and the result is read without checking
// whether Call succeeded.
int64_t run(PVVM *v, const PVObjectPtr &clo, int64_t arg)
{
  PVObjectPtr res;
  int64_t base = v->_top;
  v->Push(v->_roottable);
  v->Push(PVObjectPtr(arg));
  v->Call(clo, 2, base, res, false);
  v->Pop(2);
  return res._unVal.nInteger;
}

void BM_Fib30(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    PVObjectPtr name(v->NewString("fib"));
    // The only literal is the name "fib", and the slot added after this puts the closure in the
    // root table under that name before any run.
    PVObjectPtr fib = make(v,
      {
        PVInstruction(OP_LOADINT, 2, 2), PVInstruction(OP_JCMP, 2, 1, 1, CMP_L), PVInstruction(OP_RETURN, 1, 1),
        PVInstruction(OP_PREPCALLK, 3, 0, 0, 4), PVInstruction(OP_LOADINT, 6, 1), PVInstruction(OP_SUB, 5, 6, 1),
        PVInstruction(OP_CALL, 3, 3, 4, 2), PVInstruction(OP_PREPCALLK, 4, 0, 0, 5), PVInstruction(OP_SUB, 6, 2, 1),
        PVInstruction(OP_CALL, 4, 4, 5, 2), PVInstruction(OP_ADD, 3, 4, 3), PVInstruction(OP_RETURN, 1, 3),
      },
      2, 8, {name});
    v->_roottable._unVal.pTable->NewSlot(name, fib);
    for (auto _ : state)
      benchmark::DoNotOptimize(run(v, fib, 30));
    // Empties the root table, dropping the fib slot, before the handles leave scope and the VM
    // closes.
    v->_roottable._unVal.pTable->Clear();
  }
  pv_close(v);
}

void BM_IntLoop1e8(benchmark::State &state)
{
  PVVM *v = pv_open(1024);
  {
    // s = 0; for (i = 0; i < n; i++) s += i;
    PVObjectPtr loop = make(v,
      {
        PVInstruction(OP_LOADINT, 2, 0), PVInstruction(OP_LOADINT, 3, 0), PVInstruction(OP_JCMP, 1, 3, 3, CMP_L),
        PVInstruction(OP_ADD, 2, 3, 2), PVInstruction(OP_INCL, 3, 3, 0, 1), PVInstruction(OP_JMP, 0, -4),
        PVInstruction(OP_RETURN, 1, 2),
      },
      2, 6, {});
    // For n = 1e8 the loop sums 0 to n−1, which gives n(n−1)/2 = 4999999950000000 and fits in
    // int64.
    for (auto _ : state)
      benchmark::DoNotOptimize(run(v, loop, 100000000));
  }
  pv_close(v);
}
} // namespace

BENCHMARK(BM_Fib30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntLoop1e8)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
