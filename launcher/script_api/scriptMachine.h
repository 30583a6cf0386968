// The script machine: the launcher's one script VM with everything the launcher registers in it
// before "script.nut" runs (the standard libraries, the engine bindings, 61 constants, 5 bound
// variables and the native functions of the table that set_script_natives gave), and the host
// operations around it. Main thread only.
#pragma once

#include "launcher/script_api/nativeRow.h"

#include <cstdint>
#include <span>

// The native functions that init_script_machine registers, in order (a later row of the same
// name replaces an earlier one). The rows are copied; the shell passes launcher_native_table()
// before application init calls init_script_machine. The script VM's memory budget comes from
// the setting VELKRIN_SCRIPT_MEMORY_MB (MB) when it is set, else it is the VM's own (1 GiB).
void set_script_natives(std::span<const NativeRow> rows);

// Opens the VM, fills it and runs "script.nut" from the mount table. False without
// "script.nut" (the machine stays down, nothing is logged), after a compile error, or after a
// PivonError while filling the VM ("Pivon error %s" and the call stack). A run-time error in the
// script's body still gives true.
bool init_script_machine();

// Calls the root-table function of that name without arguments; its truth value goes to
// *result when result is not null. False for a null or empty name, while the machine is down,
// after a failed call ("Pivon error %s" and the call stack) and, when logAbsent is set, for an
// absent function ("Pivon function \"%s\" not found"); an absent function without logAbsent
// gives true.
bool call_script_function(const char *name, bool *result, bool logAbsent);

// The orderly stop: sets script_shutdown_event, waits for the pending synchronous posts, stops
// the HTTP requests, the script worker threads and the game projects, runs the last queued
// callbacks, disables the callback queue and closes the VM. Every wait is bounded (below) and
// feeds the watchdog while it waits.
void shutdown_script_machine();

// shutdown_script_machine, then clears and re-enables the callback queue, resets
// script_shutdown_event, starts the machine again and calls "onWindowCreated" and
// "onInitComplete"; the result of the second call.
bool restart_script_machine();

// Runs the program that the scripts asked for at exit (setRunExeOnExit) when its run flag is
// set. Called by the exit sequence after the shutdown.
void run_exe_on_exit();

// True while the VM is open.
bool script_machine_up();

// Longest wait of the shutdown for the pending synchronous posts, and for the script worker
// threads to end (milliseconds). Changeable for tests.
extern uint32_t script_shutdown_wait_limit_ms;
