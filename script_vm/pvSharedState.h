// What all threads of one VM share: allocation context, string table, metamethod names,
// registry and constants, the root thread, the default delegates, output functions,
// switches, the scratch buffer and the head of the collector chain.
#pragma once

#include "script_vm/pvArray.h"
#include "script_vm/pvObject.h"
#include "script_vm/pvRefTable.h"
#include "script_vm/pvString.h"
#include "script_vm/pvTable.h"

typedef int64_t PVInteger;
typedef int64_t PVRESULT;
constexpr PVRESULT PV_OK = 0;
constexpr PVRESULT PV_ERROR = -1;

typedef int64_t (*PVFUNCTION)(PVVM *v);
typedef int64_t (*PVRELEASEHOOK)(void *ptr, int64_t size);
typedef void (*PVPRINTFUNCTION)(PVVM *v, const char *fmt, ...);
typedef void (*PVCOMPILERERROR)(PVVM *v, const char *desc, const char *source, int64_t line, int64_t column);

constexpr int64_t PV_SUSPEND_FLAG = -666;
constexpr int64_t PV_TAILCALL_FLAG = -777;

struct PVRegFunction
{
  const char *name;
  PVFUNCTION f;
  int64_t nparamscheck;
  const char *typemask;
};

// Metamethod numbers.
enum PVMetaMethod
{
  MT_ADD = 0,
  MT_SUB = 1,
  MT_MUL = 2,
  MT_DIV = 3,
  MT_UNM = 4,
  MT_MODULO = 5,
  MT_SET = 6,
  MT_GET = 7,
  MT_TYPEOF = 8,
  MT_NEXTI = 9,
  MT_CMP = 10,
  MT_CALL = 11,
  MT_CLONED = 12,
  MT_NEWSLOT = 13,
  MT_DELSLOT = 14,
  MT_TOSTRING = 15,
  MT_NEWMEMBER = 16,
  MT_INHERITED = 17,
  MT_LAST = 18
};

// Language feature bits.
constexpr uint64_t LF_STRICT_BOOL = 1;
constexpr uint64_t LF_NO_ROOT_FALLBACK = 2;
constexpr uint64_t LF_NO_FUNC_DECL_SUGAR = 4;
constexpr uint64_t LF_NO_CLASS_DECL_SUGAR = 8;
constexpr uint64_t LF_NO_PLUS_CONCAT = 16;
constexpr uint64_t LF_EXPLICIT_THIS = 32;

// Memory one thread's call frames and value stack may take together. Script-to-script calls
// run in the one interpreter loop, off the C stack, so only this bounds their nesting: a
// simple recursive function goes about a million calls deep. (Calls that re-enter the
// interpreter from native code use the C stack and have a bound of their own,
// PV_MAX_NATIVE_CALLS.)
constexpr int64_t PV_DEFAULT_MAX_STACK_BYTES = int64_t(128) << 20;

struct PVSharedState
{
  PVAllocContext *_alloc_ctx;
  PVValueList _metamethods;
  PVObjectPtr _metamethodsmap;
  PVValueList _systemstrings;
  PVStringTable _stringtable;
  PVObjectPtr _registry;
  PVObjectPtr _consts;
  PVObjectPtr _constructoridx;
  PVCollectable *_gc_chain;
  PVObjectPtr _root_vm;
  // Values pinned by the host.
  PVRefTable _refs_table;
  PVObjectPtr _table_default_delegate;
  PVObjectPtr _array_default_delegate;
  PVObjectPtr _string_default_delegate;
  PVObjectPtr _number_default_delegate;
  PVObjectPtr _generator_default_delegate;
  PVObjectPtr _closure_default_delegate;
  PVObjectPtr _thread_default_delegate;
  PVObjectPtr _class_default_delegate;
  PVObjectPtr _instance_default_delegate;
  PVObjectPtr _weakref_default_delegate;
  PVObjectPtr _userdata_default_delegate;
  PVCOMPILERERROR _compilererrorhandler;
  PVPRINTFUNCTION _printfunc;
  PVPRINTFUNCTION _errorfunc;
  bool _debuginfo;
  bool _notifyallexceptions;
  bool _lineInfoInExpressions;
  bool _fourthSwitch;
  uint64_t _defaultLangFeatures;
  void *_foreignptr;
  PVRELEASEHOOK _releasehook;
  char *_scratchpad;
  int64_t _scratchpadsize;
  // Stack memory of one thread (frames and values) beyond which a call raises "stack overflow".
  int64_t _maxStackBytes;
  // An optional cap on nested script calls per thread (none by default); a host that wants
  // shallower recursion than the memory allows, such as a fuzz target, sets it.
  int64_t _maxCallDepth;
  // How long one regular-expression match or search may run, in milliseconds (0: no limit).
  int64_t _regexptimelimit_ms;
  // Node arrays that tables let go of, kept for reuse until the VM closes.
  PVTableNodeCache _tablenodes;

  explicit PVSharedState(PVAllocContext *ctx);
  ~PVSharedState();
  void Init();

  // Metamethod number of a name; -1 for other values.
  int64_t GetMetaMethodIdxByName(const PVObject &name) const;
  char *GetScratchPad(int64_t size);
  // The scratch buffer for a size a script chose: null (the buffer kept as it was) when
  // growing it to that size would go beyond the memory budget.
  // `also`: bytes that will be allocated besides (the string made from the buffer).
  char *TryScratchPad(int64_t size, uint64_t also = 0);
  PVTable *DefaultDelegate(uint32_t type) const;

  // Builds a delegate table from a registration list ending with a null name.
  PVTable *CreateDefaultDelegate(const PVRegFunction *list);
};

// Type names kept for the life of a VM, in this order.
extern const char *const pv_pinned_type_names[15];
extern const char *const pv_metamethod_names[MT_LAST];

// Builds the delegate tables of closures, generators, threads, classes, instances, weak
// references and userdata (replacing the empty ones).
void pv_register_function_delegates(PVSharedState *ss);

// Opens a VM: allocation context, shared state and root thread with the given stack size.
// Null (and nothing left allocated) when the thread cannot be initialised, e.g. for a
// negative size.
PVVM *pv_open(int64_t initialstacksize);
// Closes the VM of any of its threads: finalizes the root thread, tears the shared state down and
// destroys the allocation context. When live_blocks is given, it receives the number of
// blocks still allocated from the context just before it is destroyed.
void pv_close(PVVM *v, int64_t *live_blocks = nullptr);
