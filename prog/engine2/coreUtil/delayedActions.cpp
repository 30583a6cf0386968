/*
 * Queues work from any thread and runs it on the main thread. All lists sit in one lazily built
 * DelayedActionQueue under a single lock. perform_delayed_actions takes one ready entry at a time
 * under the lock, runs it with the lock released, and stops once its quota is spent. Buffered
 * entries join the normal list only at the end of a pass, so they run no earlier than the next
 * pass. Repeating callbacks are a separate list, which run_repeating_callbacks detaches while it
 * calls them.
 */
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include <atomic>

static constexpr int LOG_CHANNEL_LAG = make_log_code('L', 'A', 'G', ' ');
static constexpr int LIST_CHUNK = 32;

void (*lag_report_hook)(const char *name, float ms) = log_lag_report;

namespace
{
// Exactly one of action and cb is set by the add functions. name is kept as a pointer, not copied,
// so its text must stay valid until the entry has run.
struct Entry
{
  DelayedAction *action;
  delayed_callback cb;
  void *arg;
  const char *name;
};

struct RepeatingCallback
{
  delayed_callback cb;
  void *arg;
};

struct DelayedActionQueue
{
  Tab<Entry> normal;
  Tab<Entry> buffered;
  CritSec lock;
  // Microseconds allowed per perform_delayed_actions call, 4 s by default. It is checked only
  // after an entry finishes, so every call runs at least one ready entry.
  int quotaUsec = 4000000;
  Tab<RepeatingCallback> repeating{temp_allocator};

  DelayedActionQueue() { critsec_create(&lock, "delayed_actions"); }
  ~DelayedActionQueue() { critsec_destroy(&lock); }
};

DelayedActionQueue &queue()
{
  static DelayedActionQueue q;
  return q;
}
// Built before main so that the lock exists before any thread adds to the queue.
[[maybe_unused]] DelayedActionQueue &queue_at_start = queue();

// Logs slow work on the "LAG " channel.
struct LagTimer
{
  int thresholdMs;
  int startMs;
  const char *name;
  LagTimer(const char *n, int threshold) : thresholdMs(threshold), startMs(getCurTime()), name(n) {}
  ~LagTimer()
  {
    int elapsed = getCurTime() - startMs;
    if (elapsed >= thresholdMs)
      log_printf(LOG_CHANNEL_LAG, "WARNING: %s lag timeout %dms", name, elapsed);
  }
};
} // namespace

static void add_entry(Tab<Entry> &list, const Entry &e)
{
  // An entry with neither an action nor a callback, such as a null action, is dropped.
  if (!e.action && !e.cb)
    return;
  DelayedActionQueue &q = queue();
  critsec_enter(&q.lock);
  list.insert(list.size(), 1, &e, LIST_CHUNK);
  critsec_leave(&q.lock);
}

void add_delayed_action(DelayedAction *action, const char *name)
{
  add_entry(queue().normal, Entry{action, nullptr, nullptr, name ? name : "DelayedAction"});
}
void add_delayed_callback(delayed_callback cb, void *arg, const char *name)
{
  add_entry(queue().normal, Entry{nullptr, cb, arg, name ? name : "DelayedAction"});
}
void add_delayed_action_buffered(DelayedAction *action, const char *name)
{
  add_entry(queue().buffered, Entry{action, nullptr, nullptr, name ? name : "DelayedAction"});
}
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name)
{
  add_entry(queue().buffered, Entry{nullptr, cb, arg, name ? name : "DelayedAction"});
}

void remove_delayed_action(DelayedAction *action)
{
  DelayedActionQueue &q = queue();
  critsec_enter(&q.lock);
  // Only the first match in the normal list is removed, and the buffered list is not searched. The
  // action is not destroyed, so it belongs to the caller again.
  for (int64_t i = 0; i < q.normal.size(); i++)
    if (q.normal[i].action == action)
    {
      q.normal.erase(i);
      break;
    }
  critsec_leave(&q.lock);
}

void set_delayed_actions_quota(int usec) { queue().quotaUsec = usec; }

int delayed_actions_pending()
{
  DelayedActionQueue &q = queue();
  CritSecAutoLock l(q.lock);
  return int(q.normal.size());
}

int delayed_actions_buffered()
{
  DelayedActionQueue &q = queue();
  CritSecAutoLock l(q.lock);
  return int(q.buffered.size());
}

void perform_delayed_actions()
{
  DelayedActionQueue &q = queue();
  int64_t start = ticks_now();
  // Entries before scan were found not ready in this pass and are not checked again. Erasing at
  // scan pulls the next entry into its place, so scan does not advance after a take. Example: [A
  // not ready, B, C] takes B at 1, then C moves to 1 and is taken, while A waits. Ready entries
  // appended during the pass are reached too.
  int64_t scan = 0;
  int performed = 0;
  for (;;)
  {
    Entry taken{};
    bool found = false;
    critsec_enter(&q.lock);
    while (scan < q.normal.size())
    {
      Entry &e = q.normal[scan];
      if (e.cb || (e.action && e.action->isReady()))
      {
        taken = e;
        q.normal.erase(scan);
        found = true;
        break;
      }
      scan++;
    }
    // The lock is released before the entry runs, so the entry can queue more work and other
    // threads are not held up while it runs.
    critsec_leave(&q.lock);
    if (!found)
      break;

    {
      LagTimer lag(taken.name, 100);
      if (taken.action)
      {
        taken.action->performAction();
        delete taken.action;
      }
      else
        taken.cb(taken.arg);
    }

    performed++;
    int elapsed = usec_since(start);
    if (elapsed > q.quotaUsec)
    {
      critsec_enter(&q.lock);
      int left = int(q.normal.size()), buffered = int(q.buffered.size());
      critsec_leave(&q.lock);
      logwarn("stop perform_delayed_actions() after %d actions performed for %d usec; quota is %d usec; "
              "actions left in list: %d normal and %d buffered",
        performed, elapsed, q.quotaUsec, left, buffered);
      break;
    }
  }

  critsec_enter(&q.lock);
  // Buffered entries move to the end of the normal list after every pass, even one stopped by the
  // quota.
  if (q.buffered.size())
  {
    q.normal.insert(q.normal.size(), q.buffered.size(), q.buffered.data(), LIST_CHUNK);
    q.buffered.clear();
  }
  critsec_leave(&q.lock);
}

namespace
{
// Runs the wrapped action on the main thread and then tells the waiter.
struct SyncDoWaitAction final : DelayedAction
{
  std::atomic<int32_t> *done;
  DelayedAction *action;
  SyncDoWaitAction(std::atomic<int32_t> *d, DelayedAction *a) : done(d), action(a) {}
  void performAction() override
  {
    if (action)
    {
      action->performAction();
      delete action;
    }
    // The flag is set last, after the wrapped action is destroyed. The release store pairs with
    // the waiter's acquire load, so the action's effects are visible once the waiter sees 1.
    done->store(1, std::memory_order_release);
  }
};
} // namespace

void execute_delayed_action_on_main_thread(DelayedAction *action, bool wait, int sleep_ms)
{
  // Off the main thread, wait is ignored and the caller blocks until a main-thread
  // perform_delayed_actions reaches the wrapper. The wrapper still runs and sets the flag for a
  // null action.
  if (!is_main_thread())
  {
    std::atomic<int32_t> done{0};
    int64_t start = ticks_now();
    add_delayed_action(new SyncDoWaitAction(&done, action));
    while (!done.load(std::memory_order_acquire))
      sleep_msec(sleep_ms);
    if (sleep_profile_hook)
      sleep_profile_hook("sync_delayed", 5, usec_since(start));
    return;
  }
  if (wait)
  {
    std::atomic<int32_t> done{0};
    add_delayed_action(new SyncDoWaitAction(&done, action));
    while (!done.load(std::memory_order_acquire))
      perform_delayed_actions();
    return;
  }
  if (action)
  {
    action->performAction();
    delete action;
  }
}

// ---- repeating callbacks --------------------------------------------------------------

static void append_repeating(Tab<RepeatingCallback> &tab, const RepeatingCallback &rc)
{
  tab.insert(tab.size(), 1, &rc, 0);
}

void add_repeating_callback(delayed_callback cb, void *arg)
{
  DelayedActionQueue &q = queue();
  CritSecAutoLock l(q.lock);
  for (const RepeatingCallback &rc : q.repeating)
    if (rc.cb == cb && rc.arg == arg)
      return;
  append_repeating(q.repeating, RepeatingCallback{cb, arg});
}

void remove_repeating_callback(delayed_callback cb, void *arg)
{
  DelayedActionQueue &q = queue();
  CritSecAutoLock l(q.lock);
  for (int64_t i = 0; i < q.repeating.size(); i++)
    if (q.repeating[i].cb == cb && q.repeating[i].arg == arg)
    {
      q.repeating.erase(i);
      return;
    }
}

void run_repeating_callbacks()
{
  DelayedActionQueue &q = queue();
  critsec_enter(&q.lock);
  // The list is detached under the lock and called without it, so callbacks may add or remove
  // repeating callbacks while they run.
  Tab<RepeatingCallback> detached(std::move(q.repeating));
  q.repeating = Tab<RepeatingCallback>(temp_allocator);
  critsec_leave(&q.lock);

  for (const RepeatingCallback &rc : detached)
    rc.cb(rc.arg);

  critsec_enter(&q.lock);
  // Callbacks added during the run went into the fresh list. They are appended after the detached
  // ones and first run on the next call.
  for (const RepeatingCallback &rc : q.repeating)
    append_repeating(detached, rc);
  q.repeating = std::move(detached);
  critsec_leave(&q.lock);
}

void log_lag_report(const char *name, float ms) { log_printf(LOG_CHANNEL_LAG, "WARNING: %s lag %.1fms", name, double(ms)); }
