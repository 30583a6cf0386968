// The holder of a script closure that a game project keeps for its actions. Items of the
// callback queue borrow the held closure (ScriptCbCallee); the holder drops the borrowing items
// from the queue before it lets the closure go, so no queued item outlives what it borrows.
// Main thread only.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

class ScriptClosureOwner
{
public:
  ScriptClosureOwner() = default;
  ~ScriptClosureOwner();
  ScriptClosureOwner(const ScriptClosureOwner &) = delete;
  ScriptClosureOwner &operator=(const ScriptClosureOwner &) = delete;

  // Drops the queued calls of the held closure, then holds a new copy of the given one (also
  // when it is the very same closure).
  void assign(const PivonObject &closure);
  // Drops the queued calls of the held closure and releases it.
  void reset();
  // The held closure (null when empty); queue items borrow this pointer.
  PivonObject *get() const { return held_; }

private:
  PivonObject *held_ = nullptr;
};
