// Generators: a script frame that can be suspended (yield) and put back on a thread (resume).
#pragma once

#include "script_vm/pvVM.h"

class PVGenerator : public PVCollectable
{
public:
  enum State
  {
    eRunning = 0,
    eSuspended = 1,
    eDead = 2
  };

  PVObjectPtr _closure;
  PVValueList _stack;  // the saved frame's slots while suspended
  PVVM::CallInfo _ci;  // the saved frame record
  PVVM::ExceptionTrap *_etraps = nullptr;  // the saved frame's traps, bases relative to the frame
  int64_t _netraps = 0;
  int64_t _allocetraps = 0;
  State _state = eRunning;

  static PVGenerator *Create(PVSharedState *ss, PVClosure *closure);
  // Saves the running frame of v (slots 1 .. target - 1, its traps, its record).
  bool Yield(PVVM *v, int64_t target);
  // Puts the saved frame back on v as a new frame; `dest` is the absolute stack index that
  // receives what the generator yields or returns next.
  bool Resume(PVVM *v, int64_t dest);
  // Ends the generator: it becomes dead and drops its saved slots and closure.
  void Kill();

  void Release() override;
  PVObjectType GetType() override { return OT_GENERATOR; }
  void Finalize() override;
  void Mark(PVCollectable **chain) override;

private:
  PVGenerator(PVSharedState *ss, PVClosure *closure);
  ~PVGenerator() override;
};

inline PVGenerator *pv_as_generator(const PVObject &o) { return static_cast<PVGenerator *>(o._unVal.pCollectable); }
