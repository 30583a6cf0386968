// The compiler's workspace for one function: frame slots and the target stack, literals,
// outer-variable resolution, the instruction emitter with its peephole folds, line records,
// and the build of the finished prototype.
#pragma once

#include "script_vm/pvFuncProto.h"
#include "script_vm/pvSharedState.h"
#include "script_vm/pvVector.h"

// Called with (context, message) on a compile error; must not return (it throws).
typedef void (*PVFSERRORFUNC)(void *ctx, const char *msg);

// A compiled function's workspace. Nested functions get child states linked through _parent, and
// states cannot be copied.
class PVFuncState
{
public:
  uint64_t lang_features;
  // An instruction position that AddInstruction compares with a preceding OP_CALL to decide on a
  // tail call.
  int64_t _returnExp = 0;
  // Frame slots: a null name marks a temporary, and an end op of -1 marks a captured local.
  PVVector<PVLocalVarInfo> _vlocals;
  // Destination slots of pending expression results; the top entry is the current one.
  PVVector<int64_t> _targetstack;
  // The peak slot count, copied into the prototype.
  int64_t _stacksize = 0;
  bool _varparams = false;
  bool _bgenerator = false;
  PVVector<int64_t> _unresolvedbreaks;
  PVVector<int64_t> _unresolvedcontinues;
  PVValueList _functions;
  PVValueList _parameters;
  PVVector<PVOuterVar> _outervalues;
  PVVector<PVInstruction> _instructions;
  PVVector<PVLocalVarInfo> _localvarinfos;
  // A table mapping each constant to its literal index; _nliterals is the next index to hand out.
  PVObjectPtr _literals;
  // A table of every string and table this state has created.
  PVObjectPtr _strings;
  PVObjectPtr _name;
  PVObjectPtr _docstring;
  const char *_sourcename_ptr = nullptr;
  PVObjectPtr _sourcename;
  int64_t _nliterals = 0;
  PVVector<PVLineInfo> _lineinfos;
  PVFuncState *_parent;
  PVVector<int64_t> _breaktargets;
  PVVector<int64_t> _continuetargets;
  PVVector<int64_t> _blockstacksizes;
  PVVector<int64_t> _compilerlist;
  PVVector<int64_t> _defaultparams;
  // The line of the last line record; a new record is added only when the line changes.
  int64_t _lastline = 0;
  int64_t _traps = 0;
  // The number of captured locals still in scope.
  int64_t _outers = 0;
  // Enables AddInstruction's folds and DiscardTarget's rewrite of the previous instruction.
  bool _optimization = true;
  PVSharedState *_sharedstate;
  PVVector<PVFuncState *> _childstates;
  PVFSERRORFUNC _errfunc;
  void *_errtarget;

  PVFuncState(PVSharedState *ss, PVFuncState *parent, PVFSERRORFUNC efunc, void *ed);
  ~PVFuncState();
  PVFuncState(const PVFuncState &) = delete;
  PVFuncState &operator=(const PVFuncState &) = delete;

  [[noreturn]] void Error(const char *err);

  int64_t AllocTemp();
  int64_t PushTarget(int64_t n = -1);
  int64_t TopTarget() const { return _targetstack[_targetstack.size() - 1]; }
  // TargetAt(0) equals TopTarget, and larger n reach deeper entries.
  int64_t TargetAt(int64_t n) const { return _targetstack[_targetstack.size() - 1 - size_t(n)]; }
  int64_t PopTarget();
  void DiscardTarget();
  int64_t GetStackSize() const { return int64_t(_vlocals.size()); }
  void SetStackSize(int64_t n);
  bool IsLocal(int64_t stkpos) const;
  bool IsTemp(int64_t stkpos) const;
  int64_t PushLocal(const PVObject &name);
  void AddParameter(const PVObject &name);
  int64_t GetLocalVariable(const PVObject &name) const;
  void MarkLocalAsOuter(int64_t pos);
  int64_t CountOuters(int64_t stacksize) const;
  int64_t GetOuterVariable(const PVObject &name);
  int64_t GetConstant(const PVObject &cons);
  int64_t GetNumericConstant(int64_t cons) { return GetConstant(PVObjectPtr(cons)); }
  int64_t GetNumericConstant(float cons) { return GetConstant(PVObjectPtr(cons)); }
  PVObjectPtr CreateString(const char *s, int64_t len = -1);
  PVObjectPtr CreateTable();

  void AddInstruction(PVOpcode op, int64_t arg0 = 0, int64_t arg1 = 0, int64_t arg2 = 0, int64_t arg3 = 0)
  {
    AddInstruction(PVInstruction(op, uint8_t(arg0), int32_t(arg1), uint8_t(arg2), uint8_t(arg3)));
  }
  void AddInstruction(PVInstruction i);
  void SetInstructionParams(int64_t pos, int64_t arg0, int64_t arg1, int64_t arg2 = 0, int64_t arg3 = 0);
  void SetInstructionParam(int64_t pos, int64_t arg, int64_t val);
  // The position of the last emitted instruction, or -1 when nothing has been emitted.
  int64_t GetCurrentPos() const { return int64_t(_instructions.size()) - 1; }
  void AddLineInfos(int64_t line, bool lineop, bool force = false);

  PVFuncState *PushChildState(PVSharedState *ss);
  void PopChildState();
  PVFunctionProto *BuildProto();
};
