// A small assembler for tests: builds function prototypes and closures directly from
// instruction lists, and runs them on a VM.
#pragma once

#include "script_vm/pvVM.h"

#include <initializer_list>
#include <string>
#include <vector>

// A prototype given field by field; build_proto takes each count from its vector's size, so a
// vector's length alone sets how many instructions, literals, functions, outers, default slots and
// line entries there are.
struct ProtoSpec
{
  std::vector<PVInstruction> code;
  std::vector<PVObjectPtr> literals;
  int64_t nparams = 1; // `this` included
  int64_t stacksize = 16;
  bool varparams = false;
  uint64_t features = 0;
  std::vector<PVFunctionProto *> functions;
  // Each pair is an outer kind and a source index stored as an integer; {otLOCAL, 1} names local
  // slot 1 of the enclosing frame.
  std::vector<std::pair<PVOuterType, int64_t>> outers;
  // Copied as is into the prototype's default-parameter table, one entry per default.
  std::vector<int64_t> defaultslots;
  std::vector<std::pair<int64_t, int64_t>> lines; // line, instruction index
  std::string name = "test";
};

// Creates the prototype with all counts fixed up front, then fills each table from the spec in
// turn. The source name is always "test.nut".
inline PVFunctionProto *build_proto(PVVM *v, const ProtoSpec &s)
{
  PVFunctionProto *f = PVFunctionProto::Create(v->_ss, s.features, int64_t(s.code.size()), int64_t(s.literals.size()),
    s.nparams, int64_t(s.functions.size()), int64_t(s.outers.size()), int64_t(s.lines.size()), 0,
    int64_t(s.defaultslots.size()));
  for (size_t i = 0; i < s.code.size(); i++)
    f->_instructions[i] = s.code[i];
  for (size_t i = 0; i < s.literals.size(); i++)
    f->_literals[i] = s.literals[i];
  // Parameter 0 is named "this" and the rest "p1", "p2"; nparams 3 gives this, p1, p2.
  for (int64_t i = 0; i < s.nparams; i++)
  {
    std::string name = "p";
    name += std::to_string(i);
    f->_parameters[i] = PVObjectPtr(v->NewString(i == 0 ? "this" : name.c_str()));
  }
  for (size_t i = 0; i < s.functions.size(); i++)
    f->_functions[i] = PVObjectPtr(s.functions[i]);
  for (size_t i = 0; i < s.outers.size(); i++)
  {
    f->_outervalues[i]._type = s.outers[i].first;
    f->_outervalues[i]._src = PVObjectPtr(s.outers[i].second);
  }
  for (size_t i = 0; i < s.defaultslots.size(); i++)
    f->_defaultparams[i] = s.defaultslots[i];
  for (size_t i = 0; i < s.lines.size(); i++)
  {
    f->_lineinfos[i]._line = s.lines[i].first;
    f->_lineinfos[i]._op = s.lines[i].second;
  }
  f->_stacksize = s.stacksize;
  f->_varparams = s.varparams;
  f->_name = PVObjectPtr(v->NewString(s.name.c_str()));
  f->_sourcename = PVObjectPtr(v->NewString("test.nut"));
  return f;
}

// The prototype is held in an object pointer while the closure is created, and the closure gets a
// weak reference to the root table as its environment.
inline PVObjectPtr make_closure(PVVM *v, const ProtoSpec &s)
{
  PVObjectPtr proto(build_proto(v, s));
  PVWeakRef *root = v->_roottable._unVal.pTable->GetWeakRef(v->_ss->_alloc_ctx, OT_TABLE, 0);
  return PVObjectPtr(PVClosure::Create(v->_ss, proto._unVal.pFunctionProto, root));
}

// Calls a closure with `this` = the root table and the given arguments.
inline bool run_closure(PVVM *v, const PVObject &clo, std::initializer_list<PVObjectPtr> args, PVObjectPtr &res)
{
  // The call's frame starts at the current top: the root table as `this`, then the arguments. n
  // counts `this` too, so two arguments give n = 3, and Pop(n) removes all of them whether or not
  // the call succeeded.
  int64_t base = v->_top;
  v->Push(v->_roottable);
  for (const PVObjectPtr &a : args)
    v->Push(a);
  int64_t n = int64_t(args.size()) + 1;
  bool ok = v->Call(clo, n, base, res, false);
  v->Pop(n);
  return ok;
}

inline std::string last_error(PVVM *v)
{
  // The last error's text, or "<not a string>" when it holds another kind of value.
  return v->_lasterror._type == OT_STRING ? std::string(v->_lasterror._unVal.pString->_val) : std::string("<not a string>");
}

// The argument order is op, a, w, b, c, so I(OP_CALL, 5, 3, 6, 1) sets a = 5, w = 3, b = 6 and c =
// 1.
inline PVInstruction I(PVOpcode op, uint8_t a = 0, int32_t w = 0, uint8_t b = 0, uint8_t c = 0)
{
  return PVInstruction(op, a, w, b, c);
}
