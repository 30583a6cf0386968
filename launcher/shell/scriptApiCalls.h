// What the shell's start, loop and exit call of the script API: the script machine's start, calls
// by name and stop, the script callback queue and the game projects' events.
#pragma once

// Calls a root-table script function by name (see call_script_function).
bool shell_call_script_function(const char *name, bool *result, bool logMissing);
// Runs the next queued script callback; true when one ran.
bool shell_run_next_script_callback();
// Lets every game project deliver one queued event; true when one did.
bool shell_poll_downloader_projects();
// Starts the script machine and runs "script.nut"; true when it compiled.
bool shell_init_script_machine();
void shell_shutdown_script_machine();
