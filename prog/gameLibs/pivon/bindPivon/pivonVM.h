// PivonVM: the process's one script VM as the host bindings see it (main thread only).
//
// init opens the VM, keeps two global objects (the root table and the class registry, a table
// from each bound class's type tag to its class) and installs the standard error handlers;
// shutdown closes it. Each opened VM gets a new generation number: PivonObjects remember the
// generation of their value, so an object of a closed VM never touches a later one.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"

#include <cstdint>

// Flag of PivonVM::init: do not register the standard math and string libraries.
constexpr int PIVONVM_NO_STD_LIBS = 8;
// Stack size of the VM that PivonVM::init opens.
constexpr PVInteger PIVONVM_STACK_SIZE = 1024;

class PivonVM
{
public:
  // Opens the VM with a 1024-slot stack, prints through printToStdout, registers the math and
  // string libraries into the root table unless flags has PIVONVM_NO_STD_LIBS, installs the
  // standard error handlers and makes the two global objects. A VM that is still open is shut
  // down first (its objects go inert).
  static void init(int flags = 0);
  // Clears the root table, frees the two global objects and closes the VM; nothing without a VM.
  static void shutdown(int flags = 0);
  // printf-style print function: one 2048-byte buffer (longer output is cut), written to
  // standard output with a newline.
  static void printToStdout(HPIVONVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  // Blocks of the last VM's allocator still allocated when it was closed (0 when the VM freed
  // everything it made); -1 before the first shutdown.
  static int64_t lastShutdownLiveBlocks() { return lastLiveBlocks; }

  // The open VM, null while none is open.
  static HPIVONVM vm() { return hvm; }
  // Generation of the open VM (a new non-zero number per init); 0 while none is open.
  static uint32_t generation() { return hvm ? curGeneration : 0; }
  // The two global objects; null before init and after shutdown.
  static PivonObject *rootTable() { return rootTableObj; }
  static PivonObject *classRegistry() { return classRegistryObj; }

  static void pushRootTable();
  static void clearRootTable();
  static PivonObject newTable();
  // An array of n nulls.
  static PivonObject newArray(PVInteger n);
  // A userdata of n zeroed bytes.
  static PivonObject newUserData(PVInteger n);
  // A native closure without free variables.
  static PivonObject newNativeClosure(PVFUNCTION f);
  // An instance of the class, made without calling its constructor; throws PivonError with the
  // VM's error when it cannot be made (the stack is restored first).
  static PivonObject newInstance(const PivonObject &cls);
  // Compiles zero-terminated source text under the source name; on success stores the closure
  // in out and answers true. On failure answers false (the compiler has reported the error and
  // it is the VM's last error); nothing stays on the stack.
  static bool compileText(const char *text, PivonObject &out, const char *sourceName);
  // Calls the closure with `thisObj` (the root table when null); on success stores the result in
  // out and answers true; on failure answers false with the error as the VM's last error. The
  // stack is left as it was.
  static bool runClosure(const PivonObject &closure, PivonObject &out, const PivonObject *thisObj = nullptr);

private:
  static inline HPIVONVM hvm = nullptr;
  static inline uint32_t curGeneration = 0;
  static inline int64_t lastLiveBlocks = -1;
  static inline PivonObject *rootTableObj = nullptr;
  static inline PivonObject *classRegistryObj = nullptr;
};
