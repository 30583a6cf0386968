// The script callback queue: the bridge that brings results of worker, HTTP and library
// threads to script closures on the main thread.
//
// A result is packed into a script callback (a ScriptCbBase) on whatever thread produced it and
// posted to the one process-wide FIFO (post_script_callback). The main loop runs one item per
// step (ScriptCbQueue::runNext); the script machine's shutdown drains, disables and, on a
// restart, clears it. Script objects are released only on the main thread: an item destroyed
// elsewhere hands its closure to free_script_object, which posts it for release.
//
// Two items "call the same closure" when they refer to the same closure holder (the same heap
// PivonObject, as every item borrowing one game project's ScriptClosureOwner does) and that
// holder holds a script closure. Matching never goes by the function's declared name alone, so
// two projects whose scripts use one function name never drop each other's calls; items that
// own their closure (ScriptCbOwner) match only themselves.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "vyplex/base/vyMutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScriptCbBase
{
public:
  virtual ~ScriptCbBase() = default;
  ScriptCbBase(const ScriptCbBase &) = delete;
  ScriptCbBase &operator=(const ScriptCbBase &) = delete;

  // Calls the given closure (a script closure, main thread) with the item's payload. Throws
  // PivonError when the call fails.
  virtual void invoke(const PivonObject &closure) = 0;
  PivonObject *closure() const { return closure_; }
  // Runs the item against its own closure (items run at once instead of being posted); the
  // caller destroys the item afterwards. Main thread.
  void run();

  // When set, posting the item replaces queued items that call the same closure.
  uint8_t replace = 0;

protected:
  ScriptCbBase() = default;
  PivonObject *closure_ = nullptr;
};

// Owns its closure: takes it over from the poster (whose slot is emptied) and releases it
// through free_script_object, so an item destroyed off the main thread still releases its
// closure there. Never replaces anything.
class ScriptCbOwner : public ScriptCbBase
{
public:
  ~ScriptCbOwner() override;

protected:
  explicit ScriptCbOwner(PivonObject *&closure);
};

// Borrows a closure held elsewhere (a game project's ScriptClosureOwner, which removes the
// borrowing items before it releases the closure) and never releases it.
class ScriptCbCallee : public ScriptCbBase
{
protected:
  ScriptCbCallee(PivonObject *closure, bool replaceFlag);
};

class ScriptCbQueue
{
public:
  ScriptCbQueue() = default;
  // Destroys the queued items in queue order without running them.
  ~ScriptCbQueue();
  ScriptCbQueue(const ScriptCbQueue &) = delete;
  ScriptCbQueue &operator=(const ScriptCbQueue &) = delete;

  // Any thread. The queue owns the item from then on. A disabled queue refuses it: the item is
  // neither queued nor run, and is destroyed on the main thread (at once when posted there,
  // else at the main thread's next runNext, clear or enable).
  void post(ScriptCbBase *item);
  // Main thread. Runs and destroys the oldest item; true when items remain afterwards. The
  // item runs with the lock released, so it may post. A disabled queue still runs its items.
  bool runNext();
  // Main thread. Destroys every queued item without running it.
  void clear();
  // Closes and reopens the queue to posts. enable runs on the main thread.
  void disable();
  void enable();
  bool isEnabled();
  // Main thread. Erases and destroys the queued items that borrow this closure holder.
  void removeByClosure(const PivonObject *closure);
  // Number of queued items.
  size_t size();

private:
  // The FIFO: blocks of 32 pointers; an erased slot holds null and is skipped by the pop.
  struct Block
  {
    ScriptCbBase *slots[32];
    Block *next;
  };
  void pushLocked(ScriptCbBase *item);
  ScriptCbBase *popLocked();
  template <class F>
  void forEachSlotLocked(F &&f);
  void takeRefusedLocked(std::vector<ScriptCbBase *> &out);
  void releaseBlock(Block *b);

  VyMutex mutex_;
  bool enabled_ = true;
  Block *head_ = nullptr;
  Block *tail_ = nullptr;
  uint32_t headPos_ = 0;
  uint32_t tailPos_ = 0;
  // Written only under the lock; read without it where a snapshot is enough (runNext's answer,
  // size), so running an item costs one lock.
  std::atomic<size_t> live_{0};
  Block *spare_ = nullptr;
  // Items refused by the disabled queue off the main thread, waiting for the main thread.
  std::vector<ScriptCbBase *> refused_;
};

// The process-wide queue.
ScriptCbQueue &script_cb_queue();
// Gives the script machine's shutdown and restart the process-wide queue (done at start-up).
void install_script_cb_queue_hooks();
// Posts to the process-wide queue. Any thread.
void post_script_callback(ScriptCbBase *item);
// Main thread. Runs one item against a closure handle, normally its own: nothing without a VM
// ("Warning: PivonVM is down") or for a null closure; a failing call is logged, not thrown; a
// value other than a script closure logs its type.
void run_script_callback(ScriptCbBase *item, const PivonObject *closure);
// Any thread. Releases the held script object and empties the slot; off the main thread the
// release is posted to the main thread.
void free_script_object(PivonObject *&slot);
// Main thread. The name the compiler recorded for a script closure ("" for other values).
std::string script_closure_name(const PivonObject *closure);
