// Fused instruction forms: the interpreter's own rewrites of hot instruction sequences inside
// a loaded prototype. A fused instruction keeps every operand of the standard instruction it
// stands in for, so the standard one is always recoverable (the closure stream writer writes
// only standard opcodes); instruction positions, line records and local ranges stay as they
// were, and a fused instruction whose operands do not fit its fast case runs as the standard
// one.
#pragma once

#include "script_vm/pvFuncProto.h"

enum PVFusedOpcode : uint8_t
{
  // OP_INCL followed by a backward OP_JMP to a loop head that is an ordered OP_JCMP, after an
  // optional OP_LOADINT of its bound: increments the local, loads the bound, compares and
  // goes to the body or the exit in one dispatch.
  OPF_INCL_LOOP = 64,
  // OP_JMP to such a loop head: loads the bound, compares and goes to the body or the exit.
  OPF_JMP_LOOP = 65,
  // OP_PINCL (the old value into its target, as `i++` leaves it) before such a jump.
  OPF_PINCL_LOOP = 66,
};

// The standard opcode of an instruction, fused or not.
inline uint8_t pv_standard_opcode(uint8_t op)
{
  switch (op)
  {
    case OPF_INCL_LOOP: return OP_INCL;
    case OPF_JMP_LOOP: return OP_JMP;
    case OPF_PINCL_LOOP: return OP_PINCL;
    default: return op;
  }
}

// Rewrites the hot sequences of one prototype (not its nested functions) into fused forms.
void pv_fuse_instructions(PVFunctionProto *f);
