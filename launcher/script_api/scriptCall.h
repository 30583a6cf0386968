// Receivers of a pending (success, value) result that another thread delivers.
//
// SyncScriptCall is the waiting form. It is shared (std::shared_ptr) between the waiter and the
// deliverer, so a waiter that gives up after its bound leaves a live receiver behind for a late
// answer. Its delivery never needs the main thread (it is made on the delivering thread), so
// the main thread may wait for it.
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/session/iVyplex2.h"

#include <atomic>
#include <cstdint>
#include <memory>

class IScriptCall
{
public:
  virtual ~IScriptCall() = default;
  virtual void deliver(bool ok, int value) = 0;
};

class SyncScriptCall : public IScriptCall
{
public:
  // Stores value when ok, else 2; then sets the event.
  void deliver(bool ok, int value) override;
  // Waits at most ms milliseconds for the delivery; true when it came.
  bool wait(uint32_t ms);
  // The delivered result (0 until delivered).
  int result() const { return result_.load(); }

  VyEvent event;

private:
  std::atomic<int> result_{0};
};

// How long a synchronous version query waits for its answer: the session's own transfer
// limits end it well before.
constexpr uint32_t SYNC_SCRIPT_CALL_WAIT_MS = 120000;

// Waits for an event, at most ms milliseconds. On the main thread it runs queued script
// callbacks while it waits, so an event set by the destruction of a queued item (or by work the
// main thread must do first) can come. True when the event is set.
bool script_wait_event(VyEvent &event, uint32_t ms);

namespace check_game_update
{
// The account session's callback of one version query: delivers (true, 1 when a result object
// came, else 0), or (false, 0) after a failure, to its receiver (if any) and deletes itself. Runs on the session's HTTP thread.
class VersionCb : public IVyplex2Cb
{
public:
  explicit VersionCb(std::shared_ptr<IScriptCall> receiver) : receiver_(std::move(receiver)) {}
  // A failed check (a non-zero result code) delivers (false, 0).
  int onResult(int32_t kind, void *action, uint32_t result, void *object) override;
  // Releases a callback that the session did not take (nothing is delivered).
  void drop() { delete this; }

private:
  virtual ~VersionCb() = default;
  std::shared_ptr<IScriptCall> receiver_;
};
} // namespace check_game_update
