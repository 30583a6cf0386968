// One thread of the VM: value stack, call frames, exception traps, root table, last error,
// and the interpreter that runs closures on it.
#pragma once

#include "script_vm/pvClosure.h"
#include "script_vm/pvFuncProto.h"
#include "script_vm/pvSharedState.h"

typedef void (*PVDEBUGHOOK)(PVVM *v, int64_t type, const char *sourcename, int64_t line, const char *funcname);
typedef void (*PVCOMPILEHOOK)(PVVM *v, const char *sourcename);

constexpr int64_t PV_MAX_NATIVE_CALLS = 100;
// Free slots guaranteed above every frame.
constexpr int64_t PV_MIN_STACK_OVERHEAD = 15;

class PVVM : public PVCollectable
{
public:
  struct CallInfo
  {
    PVInstruction *_ip;
    PVObjectPtr *_literals;
    PVObjectPtr _closure;
    PVCollectable *_generator;
    int32_t _etraps;
    int32_t _prevstkbase;
    int32_t _prevtop;
    int32_t _target;
    int64_t _ncalls;
    bool _root;
  };

  struct ExceptionTrap
  {
    int64_t _stackbase;
    int64_t _stacksize;
    PVInstruction *_ip;
    int64_t _extarget;
  };

  enum ExecutionType
  {
    ET_CALL = 0,
    ET_RESUME_GENERATOR = 1,
    ET_RESUME_VM = 2,
    ET_RESUME_THROW_VM = 3
  };

  PVValueList _stack;
  int64_t _top = 0;
  int64_t _stackbase = 0;
  PVOuter *_openouters = nullptr;
  PVObjectPtr _roottable;
  PVObjectPtr _lasterror;
  PVObjectPtr _errorhandler;
  bool _debughook = false;
  PVDEBUGHOOK _debughook_native = nullptr;
  PVObjectPtr _debughook_closure;
  PVObjectPtr temp_reg;
  CallInfo *_callsstack = nullptr;
  int64_t _callsstacksize = 0;
  int64_t _alloccallsstacksize = 0;
  ExceptionTrap *_etraps = nullptr;
  int64_t _netraps = 0;
  int64_t _allocetraps = 0;
  CallInfo *ci = nullptr;
  void *_foreignptr = nullptr;
  PVSharedState *_ss;
  int64_t _nnativecalls = 0;
  int64_t _nmetamethodscall = 0;
  PVRELEASEHOOK _releasehook = nullptr;
  bool _suspended = false;
  bool _suspended_root = false;
  int64_t _suspended_target = -1;
  int64_t _suspended_traps = -1;
  PVCOMPILEHOOK _compile_hook = nullptr;
  char **_sourcenames = nullptr;
  int64_t _nsourcenames = 0;
  int64_t _allocsourcenames = 0;

  static PVVM *Create(PVSharedState *ss);
  bool Init(PVVM *friendvm, int64_t stacksize);
  void Release() override;
  PVObjectType GetType() override { return OT_THREAD; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

  // Stack primitives. Pushes never grow the stack: frames guarantee free slots.
  void Push(const PVObject &o) { _stack[uint64_t(_top++)] = o; }
  void PushNull() { _stack[uint64_t(_top++)].Null(); }
  void Pop() { _stack[uint64_t(--_top)].Null(); }
  void Pop(int64_t n)
  {
    for (int64_t i = 0; i < n; i++)
      _stack[uint64_t(--_top)].Null();
  }
  PVObjectPtr &PopGet() { return _stack[uint64_t(--_top)]; }
  PVObjectPtr &GetUp(int64_t n) { return _stack[uint64_t(_top + n)]; }
  PVObjectPtr &Top() { return _stack[uint64_t(_top - 1)]; }
  PVObjectPtr &StackFromTop(int64_t n) { return _stack[uint64_t(_top + n)]; }
  PVObjectPtr &StackAt(int64_t i) { return _stack[uint64_t(i)]; }
  void RemoveAt(int64_t n);
  // Doubles the frame array; false with "stack overflow" raised when the thread's stacks
  // would pass the shared state's stack memory, with "not enough memory" when the memory
  // budget cannot take it (a quarter more is tried before that).
  bool GrowCallStack();
  // Grows the value stack to `size` slots (its buffer at least doubles, so deep recursion
  // costs constant time per call) and re-points open outer variables; false with "stack
  // overflow" or "not enough memory" raised as above.
  bool GrowStack(int64_t size);
  bool RaiseStackOverflow();
  // Permanent copy of a source name for prototypes; kept by the root thread until the VM closes.
  const char *LookupSourceName(const char *name);

  // Calls and the loop.
  bool Execute(const PVObject &closure, int64_t nargs, int64_t stackbase, PVObjectPtr &outres, bool raiseerror,
    ExecutionType et = ET_CALL);
  bool Call(const PVObject &closure, int64_t nparams, int64_t stackbase, PVObjectPtr &outres, bool raiseerror);
  bool EnterClosure(const PVObject &closure, int64_t target, int64_t nargs, int64_t stackbase, bool tailcall);
  bool PushFrame(int64_t newbase, int64_t newtop, bool tailcall);
  void PopFrame();
  // The short path of a call to a script closure: with exactly its parameter count, no
  // defaults or variable arguments, no environment, not a generator, no hook, and room for the
  // frame, pushes the frame and answers true; otherwise changes nothing and answers false
  // (the caller then takes EnterClosure).
  inline bool PushPlainScriptFrame(const PVObject &closure, int64_t newbase, int64_t nargs, int32_t target);

  bool ReturnFromFrame(int64_t present, int64_t slot, PVObjectPtr &retval);
  // hostcall: called through Call (host, metamethod, handler) rather than by an instruction;
  // such a frame is a root call, which cannot hand over to a tail call.
  bool CallNative(PVNativeClosure *nclosure, int64_t nargs, int64_t newbase, PVObjectPtr &retval, int32_t target,
    bool &suspend, bool &tailcall, bool hostcall = false);
  bool TailCallFromNative(const PVObject &closure, int64_t parampos, int64_t nparams);
  int64_t Suspend();
  bool CallMetaMethod(PVObjectPtr &closure, int64_t nparams, PVObjectPtr &outres);

  // Operators and conversions.
  bool Arith(int op, PVObjectPtr &trg, const PVObject &o1, const PVObject &o2);
  bool StringConcat(const PVObject &str, const PVObject &obj, PVObjectPtr &dest);
  bool ArithMetaMethod(int op, const PVObject &o1, const PVObject &o2, PVObjectPtr &dest);
  bool BitwiseOp(int64_t op, PVObjectPtr &trg, const PVObject &o1, const PVObject &o2);
  bool Compare(const PVObject &o1, const PVObject &o2, int64_t &res);
  bool CompareOp(int64_t op, const PVObject &o1, const PVObject &o2, PVObjectPtr &res);
  bool IsEqual(const PVObject &o1, const PVObject &o2, bool &res);
  static bool IsFalse(const PVObject &o);
  bool Negate(PVObjectPtr &trg, const PVObject &o);
  bool ToString(const PVObject &o, PVObjectPtr &res);
  bool TypeOf(const PVObject &obj1, PVObjectPtr &dest);
  bool IncrementSlot(int op, PVObjectPtr &target, const PVObject &self, const PVObject &key, const PVObject &incr,
    bool postfix, int64_t selfidx, bool noplusconcat = false);
  bool PostIncrementLocal(int op, PVObjectPtr &target, PVObjectPtr &local, const PVObject &incr);

  // Object access.
  enum GetFlags
  {
    GET_FLAG_RAW = 1,
    GET_FLAG_DO_NOT_RAISE_ERROR = 2,
    GET_FLAG_NO_DEF_DELEGATE = 4,
  };
  enum DelegateResult
  {
    DR_FOUND,
    DR_NOT_FOUND,
    DR_ERROR
  };
  bool Get(const PVObject &self, const PVObject &key, PVObjectPtr &dest, uint64_t getflags, int64_t selfidx);
  DelegateResult DelegateGet(const PVObject &self, const PVObject &key, PVObjectPtr &dest);
  bool DefaultDelegateGet(const PVObject &self, const PVObject &key, PVObjectPtr &dest);
  bool Set(const PVObject &self, const PVObject &key, const PVObject &val, int64_t selfidx);
  DelegateResult DelegateSet(const PVObject &self, const PVObject &key, const PVObject &val);
  bool NewSlot(const PVObject &self, const PVObject &key, const PVObject &val, bool bstatic);
  bool NewClassMember(const PVObject &self, const PVObject &key, const PVObject &val, bool bstatic, bool raw);
  bool MakeClass(PVObjectPtr &target, int64_t baseslot);
  void NewInstance(const PVObject &cls, PVObjectPtr &inst, PVObjectPtr &ctor);
  bool DeleteSlot(const PVObject &self, const PVObject &key, PVObjectPtr &res);
  bool Clone(const PVObject &self, PVObjectPtr &target);
  bool GetMetaMethodOf(const PVObject &o, int mm, PVObjectPtr &out);

  // Closures, outer cells and iteration.
  bool MakeClosure(PVObjectPtr &target, PVFunctionProto *func);
  void CaptureOuter(PVObjectPtr &entry, int64_t slot);
  void CloseOuters(int64_t lowest);
  void RelocateOuters();
  bool ForeachStep(const PVObject &o1, PVObjectPtr &o2, PVObjectPtr &o3, PVObjectPtr &o4, int64_t exitpos, int &jump);

  // Errors and debug information.
  void RaiseError(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  void RaiseError(const PVObject &desc);
  // Memory a script asked for: false, with "not enough memory" raised, when `bytes` more (or n
  // items of item_size bytes) would go beyond the VM's memory budget.
  bool CheckMemory(uint64_t bytes);
  bool CheckItems(int64_t n, uint64_t item_size);
  // The scratch buffer for building a result string of len bytes: null, with "not enough
  // memory" raised, when the buffer and the string made from it would not fit in the budget.
  char *ResultBuffer(int64_t len);
  void RaiseIndexError(const PVObject &key);
  void RaiseCompareError(const PVObject &o1, const PVObject &o2);
  void RaiseParamTypeError(int64_t nparam, int64_t typemask, int64_t type);
  PVObjectPtr PrintableValue(const PVObject &o);
  // Prints a literal to standard output, as compiler dumps show it.
  static void DumpLiteral(const PVObject &o);
  void CallDebugHook(int64_t type, int64_t forcedline = 0);
  void CallErrorHandler(PVObjectPtr &error);

  PVString *NewString(const char *s, int64_t len = -1) { return PVString::Create(_ss, s, len); }
  PVTable *RootTable() const { return _roottable._type == OT_TABLE ? _roottable._unVal.pTable : nullptr; }

private:
  explicit PVVM(PVSharedState *ss);
  ~PVVM() override;
  bool ReportCallDepth();
  bool CallClassOrInstanceMeta(const PVObject &callee, int64_t nargs, int64_t base, PVObjectPtr &res);
};

inline PVObjectPtr::PVObjectPtr(PVVM *p) : PVObjectPtr(OT_THREAD, p) {}
