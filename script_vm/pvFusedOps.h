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
  // OP_LOADINT of a constant into a slot, followed by an OP_ADD, OP_SUB, OP_MUL or OP_BITW
  // that takes the constant as its right operand and writes the same slot (`n - 1`,
  // `i & 7`): with an integer left operand both run in one dispatch and the constant never
  // goes through the slot; otherwise the load runs and the operator runs as the standard one.
  OPF_LOADINT_ADD = 67,
  OPF_LOADINT_SUB = 68,
  OPF_LOADINT_MUL = 69,
  OPF_LOADINT_BITW = 70,
  // OPF_INCL_LOOP, OPF_JMP_LOOP and OPF_PINCL_LOOP for a loop head that loads an integer
  // bound into the compare's right operand (`i < 1000`): the bound is known without
  // reading it back.
  OPF_INCL_LOOPK = 71,
  OPF_JMP_LOOPK = 72,
  OPF_PINCL_LOOPK = 73,
  // OP_LOADINT of a constant followed by an ordered OP_JCMP that takes it as its right
  // operand (`if (n < 2)`): with an integer left operand the load, the compare and the jump
  // run in one dispatch; otherwise the compare runs as the standard one.
  OPF_LOADINT_JCMP = 74,
};

// The standard opcode of an instruction, fused or not.
inline uint8_t pv_standard_opcode(uint8_t op)
{
  switch (op)
  {
    case OPF_INCL_LOOP:
    case OPF_INCL_LOOPK: return OP_INCL;
    case OPF_JMP_LOOP:
    case OPF_JMP_LOOPK: return OP_JMP;
    case OPF_PINCL_LOOP:
    case OPF_PINCL_LOOPK: return OP_PINCL;
    case OPF_LOADINT_ADD:
    case OPF_LOADINT_SUB:
    case OPF_LOADINT_MUL:
    case OPF_LOADINT_BITW:
    case OPF_LOADINT_JCMP: return OP_LOADINT;
    default: return op;
  }
}

// Rewrites the hot sequences of one prototype (not its nested functions) into fused forms,
// and sets the argument count of its short calls (_plainargs).
void pv_fuse_instructions(PVFunctionProto *f);
