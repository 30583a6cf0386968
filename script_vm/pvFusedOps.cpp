#include "script_vm/pvFusedOps.h"

namespace
{
// Whether position pc holds an ordered compare-and-jump on two slots, after an optional
// integer load of one of them: the head of a counting loop.
bool is_loop_head(const PVFunctionProto *f, int64_t pc)
{
  if (pc < 0 || pc >= f->_ninstructions)
    return false;
  const PVInstruction *h = &f->_instructions[pc];
  if (h->op == OP_LOADINT)
  {
    if (pc + 1 >= f->_ninstructions)
      return false;
    h++;
  }
  if (h->op != OP_JCMP)
    return false;
  switch (h->_arg3)
  {
    case CMP_G:
    case CMP_GE:
    case CMP_L:
    case CMP_LE: return true;
    default: return false;
  }
}
} // namespace

void pv_fuse_instructions(PVFunctionProto *f)
{
  PVInstruction *code = f->_instructions;
  f->_plainargs = f->_varparams || f->_bgenerator ? -1 : f->_nparameters;
  for (int64_t pc = 0; pc + 1 < f->_ninstructions; pc++)
  {
    const PVInstruction &ld = code[pc], &op = code[pc + 1];
    if (ld.op != OP_LOADINT || op._arg0 != ld._arg0 || op._arg1 != int32_t(ld._arg0) || op._arg2 == ld._arg0)
      continue;
    switch (op.op)
    {
      case OP_ADD: code[pc].op = OPF_LOADINT_ADD; break;
      case OP_SUB: code[pc].op = OPF_LOADINT_SUB; break;
      case OP_MUL: code[pc].op = OPF_LOADINT_MUL; break;
      case OP_BITW: code[pc].op = OPF_LOADINT_BITW; break;
      default: break;
    }
  }
  for (int64_t pc = 0; pc < f->_ninstructions; pc++)
  {
    if (code[pc].op != OP_JMP || code[pc]._arg1 >= 0 || !is_loop_head(f, pc + 1 + code[pc]._arg1))
      continue;
    const PVInstruction *h = &code[pc + 1 + code[pc]._arg1];
    bool k = h->op == OP_LOADINT && h[1]._arg0 == h->_arg0 && h[1]._arg2 != h->_arg0;
    code[pc].op = k ? OPF_JMP_LOOPK : OPF_JMP_LOOP;
    if (pc > 0 && code[pc - 1].op == OP_INCL)
      code[pc - 1].op = k ? OPF_INCL_LOOPK : OPF_INCL_LOOP;
    else if (pc > 0 && code[pc - 1].op == OP_PINCL)
      code[pc - 1].op = k ? OPF_PINCL_LOOPK : OPF_PINCL_LOOP;
  }
  // After the loop pass, which reads loop heads as standard instructions. A head renamed
  // here has the shape of the K loop forms, which read its operands without its opcode;
  // the other loop forms check for a standard OP_LOADINT, which this pass leaves alone.
  for (int64_t pc = 0; pc + 1 < f->_ninstructions; pc++)
  {
    const PVInstruction &ld = code[pc], &cmp = code[pc + 1];
    if (ld.op == OP_LOADINT && cmp.op == OP_JCMP && cmp._arg0 == ld._arg0 && cmp._arg2 != ld._arg0 &&
        (cmp._arg3 == CMP_G || cmp._arg3 == CMP_GE || cmp._arg3 == CMP_L || cmp._arg3 == CMP_LE))
      code[pc].op = OPF_LOADINT_JCMP;
  }
}
