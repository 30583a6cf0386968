/*
 * Starts, stops and restarts the launcher's script VM and calls root-table functions in it.
 * init_script_machine opens the VM, applies the memory setting, registers the libraries, bindings,
 * constants, variables and the rows stored by set_script_natives, then compiles and runs the
 * mounted script. shutdown_script_machine ends, in a fixed order, the work that can still reach
 * the VM before closing it, and it reaches the callback queue, game projects and watchdog only
 * through the hooks. restart_script_machine chains the two and restores the shared state that the
 * shutdown changed.
 */
#include "launcher/script_api/scriptMachine.h"

#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/scriptVariables.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindDataBlock.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindLocalization.h"
#include "prog/gameLibs/pivon/bindPivon/pvBindMath.h"
#include "prog/gameLibs/pivon/bindPivon/pvOrvekApi.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptManagement.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStdErrorOutput.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvSystemLib.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/session/vyHttp.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// With the 50 ms sleep between passes of the event wait, the default allows at most about 400
// passes.
uint32_t script_shutdown_wait_limit_ms = 20000;

namespace
{
// Filled by set_script_natives and kept across restarts, so a restart registers the same rows
// again.
std::vector<NativeRow> native_rows;

// A null message logs an empty text, and the call stack is printed only while a VM exists.
void log_pivon_error(const PivonError &e)
{
  debug("Pivon error %s", e.message() ? e.message() : "");
  if (HPIVONVM v = PivonVM::vm())
    pvstd_printcallstack(v);
}

// Step 7 of the start: the root-table slot name -> native closure of the row. The results of
// the VM calls are not checked: no registration stops the start.
void register_native(HPIVONVM v, const NativeRow &row)
{
  // The saved top is restored afterwards, so the stack stays balanced whether or not the closure
  // was pushed.
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  pv_pushstring(v, row.name, -1);
  // When the closure is pushed, the stack holds root table, name, closure, so -3 is the root
  // table; when it is not pushed, the slot is skipped.
  if (push_native_closure(v, row))
    pv_newslot(v, -3, false);
  pv_settop(v, top);
}

void feed_watchdog()
{
  if (script_machine_hooks().feedWatchdog)
    script_machine_hooks().feedWatchdog();
}

void run_queued_callbacks()
{
  ScriptMachineHooks &h = script_machine_hooks();
  // (i & 63) == 63 holds at i = 63, 127 and so on, so the watchdog is fed once per 64 callbacks
  // run.
  if (!h.runNextCallback)
    return;
  // Bounded so that callbacks that keep queueing new ones cannot hold the shutdown.
  for (int i = 0; i < 100000 && h.runNextCallback(); ++i)
    if ((i & 63) == 63)
      feed_watchdog();
}

void poll_projects()
{
  ScriptMachineHooks &h = script_machine_hooks();
  if (!h.pollProjects)
    return;
  // Same bound and feeding as the callback loop: the loop stops at the first poll that delivers
  // nothing, or after 100000 polls.
  for (int i = 0; i < 100000 && h.pollProjects(); ++i)
    if ((i & 63) == 63)
      feed_watchdog();
}

// Step 3: waits for the pending synchronous posts; true when all came (or there were none).
bool wait_for_waitable_events()
{
  if (waitable_events.empty())
    return true;
  // When every event is already set, the wait and its logging are skipped, but true is still
  // returned so the caller releases the events.
  bool pendingAtStart = false;
  for (VyEvent *e : waitable_events)
    if (!e->isSet())
      pendingAtStart = true;
  bool allCame = true;
  if (pendingAtStart)
  {
    debug("Waiting for %u waitable events...", unsigned(waitable_events.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(script_shutdown_wait_limit_ms);
    for (;;)
    {
      bool pending = false;
      // Each pass logs every still-unset event by its index in the list.
      for (size_t i = 0; i < waitable_events.size(); ++i)
        if (!waitable_events[i]->isSet())
        {
          debug("Waitable event #%u has still not occurred", unsigned(i));
          pending = true;
        }
      if (!pending)
        break;
      // Queued callbacks and project events are still delivered on each pass while the posts
      // finish.
      run_queued_callbacks();
      poll_projects();
      feed_watchdog();
      // The deadline is checked after the delivery, so even a zero limit runs one full pass before
      // giving up.
      if (std::chrono::steady_clock::now() >= deadline)
      {
        debug("Gave up waiting for waitable events after %u ms", unsigned(script_shutdown_wait_limit_ms));
        allCame = false;
        break;
      }
      vy_sleep_ms(50);
    }
    if (allCame)
      debug("All waitable events occured");
  }
  return allCame;
}

// Deletes every event and empties the list; by then no HTTP thread may still be able to set one.
void release_waitable_events()
{
  for (VyEvent *e : waitable_events)
    delete e;
  waitable_events.clear();
}
} // namespace

void set_script_natives(std::span<const NativeRow> rows) { native_rows.assign(rows.begin(), rows.end()); }

bool script_machine_up() { return PivonVM::vm() != nullptr; }

// The script VM's memory budget in MB from VELKRIN_SCRIPT_MEMORY_MB, when set (the VM's own
// budget otherwise).
static void apply_script_memory_setting(HPIVONVM v)
{
  const char *setting = getenv("VELKRIN_SCRIPT_MEMORY_MB");
  if (!setting || !*setting)
    return;
  char *end = nullptr;
  // Example: "512" gives 512, shifted by 20 to 536870912 bytes; "12abc" leaves end on 'a' and is
  // rejected, as are 0 and negative values.
  const long long mb = strtoll(setting, &end, 10);
  // Up to 2^42 MB (the budget is a count of bytes); anything else keeps the VM's own budget.
  if (*end || mb <= 0 || mb > (1LL << 42))
  {
    // The log shows the unchanged budget in MB, which is the byte count shifted right by 20.
    debug("VELKRIN_SCRIPT_MEMORY_MB=%s is no size in MB; the script memory budget stays %lld MB", setting,
      (long long)(pv_getmemorybudget(v) >> 20));
    return;
  }
  pv_setmemorybudget(v, PVInteger(mb) << 20);
}

bool init_script_machine()
{
  // Without a mounted script the VM is never opened, so script_machine_up stays false.
  MountedBytes script = mounted_resources().getBytes("script.nut");
  if (!script)
    return false;
  // The compiler gets the text up to its first zero byte.
  std::string text = script->empty() ? std::string() : std::string(script->data(), strnlen(script->data(), script->size()));
  // An empty resource gives an empty text; the bytes a, b, zero, c compile as "ab".
  try
  {
    init_script_vm(0);
    HPIVONVM v = PivonVM::vm();
    if (!v)
      return false;
    // The budget is set right after the VM opens, before any library or binding allocates in it.
    apply_script_memory_setting(v);

    // The standard libraries register into the table on top of the stack, so the root table is
    // pushed before them and popped after.
    pv_pushroottable(v);
    pvstd_register_iolib(v);
    pvstd_register_bloblib(v);
    pvstd_register_systemlib(v);
    pv_pop(v, 1);

    register_math_script_api();
    register_datablock_binding();
    register_orvek_script_api();
    register_localization_script_api(v);

    // Constants come before variables, and the native rows come last, in their stored order.
    PivonObject root = *PivonVM::rootTable();
    register_script_constants(root);
    register_script_variables(root);
    for (const NativeRow &row : native_rows)
      register_native(v, row);

    PivonObject closure;
    if (!PivonVM::compileText(text.c_str(), closure, "script.nut"))
      return false;
    PivonObject result;
    // Neither the script's result nor a run-time error of its body is checked.
    PivonVM::runClosure(closure, result, nullptr);
    return true;
  }
  catch (const PivonError &e)
  {
    log_pivon_error(e);
    return false;
  }
}

bool call_script_function(const char *name, bool *result, bool logAbsent)
{
  if (!name || !*name || !PivonVM::vm())
    return false;
  try
  {
    PivonObject root = *PivonVM::rootTable();
    // An absent root-table slot gives a null function, not a throw.
    PivonFunction<bool> fn(PivonVM::vm(), root, name);
    if (fn.isNull())
    {
      if (logAbsent)
      {
        debug("Pivon function \"%s\" not found", name);
        return false;
      }
      return true;
    }
    // Without a result pointer, the function is called through an untyped wrapper on the same VM,
    // this and closure, so its return value is not converted to bool.
    if (result)
      *result = fn();
    else
      PivonFunction<>(fn.vm, fn.thisObj, fn.func)();
    return true;
  }
  catch (const PivonError &e)
  {
    log_pivon_error(e);
    return false;
  }
}

void shutdown_script_machine()
{
  ScriptMachineHooks &h = script_machine_hooks();
  // The log is flushed between steps, so what was logged so far is written out before each next,
  // possibly long, step.
  flushDebugFile();
  // Set first, so workers and HTTP callbacks stop posting while the rest of the shutdown runs.
  script_shutdown_event.set();

  // 3. The pending synchronous posts. Their events are set by HTTP threads: when some never
  // came, they are deleted only after step 4 has ended every request.
  bool allCame = wait_for_waitable_events();
  if (allCame)
  {
    release_waitable_events();
    flushDebugFile();
  }
  feed_watchdog();

  debug("Stop active HTTP requests...");
  // After every request has ended, no HTTP thread can set a waitable event, which is why
  // unfinished events are deleted only after this call.
  VyHttp::instance()->stopAll();
  if (!allCame)
    release_waitable_events();
  flushDebugFile();
  feed_watchdog();

  debug("Waiting for all script threads...");
  // The lambda feeds the watchdog while the pool waits; threads still running at the limit are
  // left running.
  if (!script_threads.stopAllWithin(script_shutdown_wait_limit_ms, [] { feed_watchdog(); }))
    debug("Some script threads are still running after %u ms; going on without them",
      unsigned(script_shutdown_wait_limit_ms));
  flushDebugFile();
  feed_watchdog();

  debug("Shutdowning active projects...");
  // Projects stop only after the threads, and the callbacks they queued are run below.
  if (h.shutdownProjects)
    h.shutdownProjects();
  flushDebugFile();
  feed_watchdog();

  debug("Last queued script calls...");
  // Drains what threads, requests and projects queued while the VM still exists, then stops the
  // queue so nothing arrives for a closed VM.
  run_queued_callbacks();
  if (h.disableCallbacks)
    h.disableCallbacks();
  flushDebugFile();

  debug("Shutdown script machine...");
  shutdown_script_vm(0);
  debug("Script shut down");
  flushDebugFile();
}

bool restart_script_machine()
{
  ScriptMachineHooks &h = script_machine_hooks();
  shutdown_script_machine();
  // Drops anything queued while the queue was disabled, then opens the queue again before the new
  // VM runs.
  if (h.clearCallbacks)
    h.clearCallbacks();
  if (h.enableCallbacks)
    h.enableCallbacks();
  // Reset before the start, so the new machine's workers and HTTP callbacks can post again.
  script_shutdown_event.reset();
  init_script_machine();
  call_script_function("onWindowCreated", nullptr, false);
  return call_script_function("onInitComplete", nullptr, false);
}

void run_exe_on_exit()
{
  const ExitProgramRecord &rec = exit_program();
  // Nothing runs without a program text, with an empty one, or with the run flag clear.
  if (!rec.program || rec.program->empty() || !rec.run)
    return;
  const char *args = rec.arguments ? rec.arguments->c_str() : "";
  ScriptMachineHooks &h = script_machine_hooks();
  // The hook gets the program text as the scripts gave it; the fallback normalises it through
  // VyPath and starts it as a bundle when the path is a folder.
  if (h.shellExecute)
  {
    h.shellExecute(rec.program->c_str(), args);
    return;
  }
  VyPath path(*rec.program);
  shell_services().shellExecute(path.c_str(), args, vy_is_folder(path), false);
}
