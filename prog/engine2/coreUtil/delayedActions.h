#pragma once
// Work handed to the main thread: queued actions and callbacks that the main thread runs
// with perform_delayed_actions, within a time quota.

class DelayedAction
{
public:
  // Whether the action may run now; the queue skips it and tries again on a later pass.
  virtual bool isReady() { return true; }
  virtual ~DelayedAction() = default;
  virtual void performAction() = 0;
};

typedef void (*delayed_callback)(void *arg);

// The queue owns the action and destroys it after it ran.
void add_delayed_action(DelayedAction *action, const char *name = nullptr);
void add_delayed_callback(delayed_callback cb, void *arg, const char *name = nullptr);
// Buffered entries wait until the end of the next perform_delayed_actions.
void add_delayed_action_buffered(DelayedAction *action, const char *name = nullptr);
void add_delayed_callback_buffered(delayed_callback cb, void *arg, const char *name = nullptr);
// Removes the first normal entry holding this action without destroying it.
void remove_delayed_action(DelayedAction *action);
void set_delayed_actions_quota(int usec);
void perform_delayed_actions();

// Off the main thread: queues the action and sleeps in steps of sleep_ms until it ran.
// On the main thread: with wait, queues it and runs the queue until it ran; without,
// runs and destroys it at once.
void execute_delayed_action_on_main_thread(DelayedAction *action, bool wait = true, int sleep_ms = 1);

// Entries waiting in the normal and the buffered list.
int delayed_actions_pending();
int delayed_actions_buffered();

// Repeating callbacks, run by run_repeating_callbacks.
void add_repeating_callback(delayed_callback cb, void *arg);
void remove_repeating_callback(delayed_callback cb, void *arg);
void run_repeating_callbacks();

// "WARNING: %s lag %.1fms" on the "LAG " channel.
void log_lag_report(const char *name, float ms);
extern void (*lag_report_hook)(const char *name, float ms);
