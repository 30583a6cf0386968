/*
 * Keeps one process-wide FIFO of script callbacks, stored as a chain of 32-slot blocks guarded by
 * one mutex, that any thread posts to and the main thread drains one item at a time. Items are
 * collected under the lock and mostly destroyed after it is released, because destroying an owning
 * item may post the release of its closure back into this same queue. A replacing post overwrites
 * the first queued item that calls the same closure and erases later ones, while removeByClosure
 * erases every item borrowing a holder. Items refused off the main thread wait in a side list
 * until the main thread destroys them.
 */
#include "launcher/script_api/scriptCbQueue.h"

#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"

#include <new>

namespace
{
ScriptCbQueue the_queue;

struct InstallQueueHooks
{
  // Defined after the_queue, so within this translation unit the queue is constructed before its
  // hooks are installed, during static initialization.
  InstallQueueHooks() { install_script_cb_queue_hooks(); }
} install_queue_hooks;

// Both items call the same closure holder, and it holds a script closure.
bool same_closure(const ScriptCbBase *a, const ScriptCbBase *b)
{
  const PivonObject *c = a->closure();
  // A null holder never matches, not even another null, and neither does a holder whose value is
  // not a script closure.
  return c && c == b->closure() && c->valueType() == OT_CLOSURE;
}

void destroy_all(std::vector<ScriptCbBase *> &items)
{
  // Every caller of this runs it after releasing mutex_, since a deleted item may post.
  for (ScriptCbBase *item : items)
    delete item;
  items.clear();
}
} // namespace

// ---- items ------------------------------------------------------------------------------

void ScriptCbBase::run() { run_script_callback(this, closure_); }

ScriptCbOwner::ScriptCbOwner(PivonObject *&closure)
{
  closure_ = closure;
  // Emptying the poster's slot leaves exactly one party responsible for releasing the object.
  closure = nullptr;
}

// On the main thread this deletes the closure; elsewhere it posts a release item into this queue.
ScriptCbOwner::~ScriptCbOwner() { free_script_object(closure_); }

ScriptCbCallee::ScriptCbCallee(PivonObject *closure, bool replaceFlag)
{
  closure_ = closure;
  replace = replaceFlag ? 1 : 0;
}

// ---- the FIFO ---------------------------------------------------------------------------

void ScriptCbQueue::pushLocked(ScriptCbBase *item)
{
  // A block is needed when the queue has none or the tail's 32 slots are full; the spare kept by
  // releaseBlock is reused before allocating.
  if (!tail_ || tailPos_ == 32)
  {
    // Raw storage: slots are never initialized, so only slots below tailPos_ may be read.
    Block *b = spare_ ? spare_ : static_cast<Block *>(::operator new(sizeof(Block)));
    spare_ = nullptr;
    b->next = nullptr;
    if (tail_)
      tail_->next = b;
    else
      head_ = b, headPos_ = 0;
    tail_ = b;
    tailPos_ = 0;
  }
  tail_->slots[tailPos_++] = item;
  // Changed only under the lock; the atomic exists so size and runNext can read it without one.
  live_.store(live_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ScriptCbQueue::releaseBlock(Block *b)
{
  // One block is kept for the next growth, so a queue that hovers around a block boundary
  // does not allocate on every post.
  if (!spare_)
    spare_ = b;
  else
    ::operator delete(b);
}

ScriptCbBase *ScriptCbQueue::popLocked()
{
  while (head_)
  {
    // The head block is valid up to tailPos_ when it is also the tail, else through all 32 slots.
    uint32_t end = head_ == tail_ ? tailPos_ : 32;
    // An exhausted head is unlinked and recycled. Example: after one push and one pop, headPos_
    // and tailPos_ are both 1, so the next pop frees the only block into spare_ and leaves the
    // queue blockless.
    if (headPos_ == end)
    {
      Block *old = head_;
      head_ = old->next;
      headPos_ = 0;
      if (!head_)
        tail_ = nullptr, tailPos_ = 0;
      releaseBlock(old);
      continue;
    }
    ScriptCbBase *item = head_->slots[headPos_++];
    // Null slots were erased by post or removeByClosure; live_ counts only non-null slots, so they
    // are skipped without a decrement.
    if (item)
    {
      live_.store(live_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      return item;
    }
  }
  return nullptr;
}

template <class F>
void ScriptCbQueue::forEachSlotLocked(F &&f)
{
  for (Block *b = head_; b; b = b->next)
  {
    uint32_t from = b == head_ ? headPos_ : 0;
    uint32_t to = b == tail_ ? tailPos_ : 32;
    for (uint32_t i = from; i < to; i++)
      if (b->slots[i])
        f(b->slots[i]);
  }
}

void ScriptCbQueue::takeRefusedLocked(std::vector<ScriptCbBase *> &out)
{
  if (!refused_.empty())
    out.swap(refused_);
}

// ---- the queue --------------------------------------------------------------------------

ScriptCbQueue::~ScriptCbQueue()
{
  std::vector<ScriptCbBase *> items;
  {
    VyMutexLock lock(mutex_);
    // Items are only collected here; they are deleted below with the lock released.
    while (ScriptCbBase *item = popLocked())
      items.push_back(item);
    takeRefusedLocked(items);
  }
  destroy_all(items);
  VyMutexLock lock(mutex_);
  // Items destroyed above may have posted releases of their closures.
  std::vector<ScriptCbBase *> late;
  while (ScriptCbBase *item = popLocked())
    late.push_back(item);
  takeRefusedLocked(late);
  for (ScriptCbBase *item : late)
    delete item;
  while (Block *b = head_)
  {
    head_ = b->next;
    ::operator delete(b);
  }
  if (spare_)
    ::operator delete(spare_);
  head_ = tail_ = spare_ = nullptr;
}

void ScriptCbQueue::post(ScriptCbBase *item)
{
  // A null post is ignored.
  if (!item)
    return;
  std::vector<ScriptCbBase *> removed;
  {
    VyMutexLock lock(mutex_);
    // A refused item is never queued, whatever its replace flag.
    if (!enabled_)
    {
      debug("Attempt to post Pivon CB into inactive queue");
      // The item is refused; it is destroyed on the main thread so that the script objects
      // it holds are released there and a poster waiting for its destruction is woken.
      if (is_main_thread())
        removed.push_back(item);
      else
        refused_.push_back(item);
    }
    else if (!item->replace || live_.load(std::memory_order_relaxed) == 0 || !item->closure() || item->closure()->valueType() != OT_CLOSURE)
      pushLocked(item);
    else
    {
      // Scans live slots in queue order. Example: queue A1, B, A2 and a replacing A3 becomes A3,
      // B, null, with A1 and A2 destroyed, so A3 keeps A1's place.
      bool placed = false;
      for (Block *b = head_; b; b = b->next)
      {
        uint32_t from = b == head_ ? headPos_ : 0;
        uint32_t to = b == tail_ ? tailPos_ : 32;
        for (uint32_t i = from; i < to; i++)
        {
          ScriptCbBase *queued = b->slots[i];
          if (!queued || !same_closure(queued, item))
            continue;
          debug("Pivon CB duplicates eaten");
          removed.push_back(queued);
          if (!placed)
          {
            b->slots[i] = item;
            placed = true;
          }
          else
          {
            b->slots[i] = nullptr;
            // Only erased slots lower the count; the overwritten slot still holds one live item.
            live_.store(live_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
          }
        }
      }
      // No queued match, so the item goes to the tail like any other.
      if (!placed)
        pushLocked(item);
    }
  }
  // Destroyed with the lock released: an owning item's closure is posted for release.
  destroy_all(removed);
}

bool ScriptCbQueue::runNext()
{
  ScriptCbBase *item = nullptr;
  std::vector<ScriptCbBase *> refused;
  {
    VyMutexLock lock(mutex_);
    // Refused items are destroyed on every run, since only here is the main thread known to be
    // running.
    takeRefusedLocked(refused);
    item = popLocked();
  }
  destroy_all(refused);
  if (!item)
    return false;
  // Runs without the lock so the callback may post; the enabled flag is not consulted.
  run_script_callback(item, item->closure());
  delete item;
  // A snapshot taken after the item's deletion, so posts made while it ran count.
  return live_.load(std::memory_order_relaxed) > 0;
}

void ScriptCbQueue::clear()
{
  std::vector<ScriptCbBase *> items;
  {
    VyMutexLock lock(mutex_);
    while (ScriptCbBase *item = popLocked())
      items.push_back(item);
    takeRefusedLocked(items);
  }
  destroy_all(items);
}

void ScriptCbQueue::disable()
{
  VyMutexLock lock(mutex_);
  // Only closes the queue to posts; queued items stay and still run.
  enabled_ = false;
}

void ScriptCbQueue::enable()
{
  std::vector<ScriptCbBase *> refused;
  {
    VyMutexLock lock(mutex_);
    enabled_ = true;
    // Items refused while disabled are destroyed now, on the main thread.
    takeRefusedLocked(refused);
  }
  destroy_all(refused);
}

bool ScriptCbQueue::isEnabled()
{
  VyMutexLock lock(mutex_);
  return enabled_;
}

void ScriptCbQueue::removeByClosure(const PivonObject *closure)
{
  // Every item borrowing this holder goes, whatever it holds: the holder is about to release
  // it, and an item left behind would point at a released object.
  if (!closure)
    return;
  std::vector<ScriptCbBase *> removed;
  {
    VyMutexLock lock(mutex_);
    for (Block *b = head_; b; b = b->next)
    {
      uint32_t from = b == head_ ? headPos_ : 0;
      uint32_t to = b == tail_ ? tailPos_ : 32;
      // Compares holder pointers only; erased slots become null for popLocked to skip.
      for (uint32_t i = from; i < to; i++)
        if (b->slots[i] && b->slots[i]->closure() == closure)
        {
          debug("Pivon CB removed from queue due to its owner reset");
          removed.push_back(b->slots[i]);
          b->slots[i] = nullptr;
          live_.store(live_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        }
    }
  }
  destroy_all(removed);
}

// Relaxed snapshot without the lock; it may be stale by the time the caller uses it.
size_t ScriptCbQueue::size() { return live_.load(std::memory_order_relaxed); }

// ---- process-wide functions -------------------------------------------------------------

ScriptCbQueue &script_cb_queue() { return the_queue; }

void install_script_cb_queue_hooks()
{
  ScriptMachineHooks &h = script_machine_hooks();
  // Checks size first and returns false without locking when nothing is queued; runNext's own
  // answer is dropped because this hook reports whether an item ran.
  h.runNextCallback = [] {
    // True when an item ran: the queue was not empty before.
    if (the_queue.size() == 0)
      return false;
    the_queue.runNext();
    return true;
  };
  h.disableCallbacks = [] { the_queue.disable(); };
  h.clearCallbacks = [] { the_queue.clear(); };
  h.enableCallbacks = [] { the_queue.enable(); };
}

void post_script_callback(ScriptCbBase *item) { the_queue.post(item); }

std::string script_closure_name(const PivonObject *closure)
{
  HPIVONVM v = PivonVM::vm();
  // Empty for no VM, a null handle or a value that is not a script closure.
  if (!v || !closure || closure->valueType() != OT_CLOSURE)
    return std::string();
  PVInteger top = pv_gettop(v);
  closure->push();
  std::string name;
  const char *s = nullptr;
  if (pv_getclosurename(v, -1) >= 0 && pv_getstring(v, -1, &s) >= 0 && s)
    name = s;
  // The stack top is restored whatever succeeded, so the VM stack is left as found.
  pv_settop(v, top);
  return name;
}

void run_script_callback(ScriptCbBase *item, const PivonObject *closure)
{
  if (!PivonVM::vm())
  {
    debug("Warning: PivonVM is down");
    return;
  }
  // A null handle or a holder of the null value is skipped without logging.
  if (!item || !closure || closure->isNullValue())
    return;
  if (closure->valueType() == OT_CLOSURE)
  {
    try
    {
      // Only PivonError is caught here; any other exception propagates to the caller.
      item->invoke(*closure);
    }
    catch (const PivonError &)
    {
      debug("Script callback %s call failed", script_closure_name(closure).c_str());
    }
    return;
  }
  logerr("Attempt to call script callback of invalid type 0x%08X", uint32_t(closure->valueType()));
}

void free_script_object(PivonObject *&slot)
{
  PivonObject *obj = slot;
  // The slot is emptied first, so the caller never keeps a pointer to a released or posted object.
  slot = nullptr;
  if (!obj)
    return;
  if (!is_main_thread())
  {
    // The object travels to the main thread inside a ScriptCbOwnerFree item posted to the queue.
    post_script_callback(new ScriptCbOwnerFree(obj));
    return;
  }
  delete obj;
}
