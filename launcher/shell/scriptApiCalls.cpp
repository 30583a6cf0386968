#include "launcher/shell/scriptApiCalls.h"

// The script machine, its callback queue and the game projects are not part of this build yet:
// no script runs, nothing is queued and no project reports.
bool shell_call_script_function(const char *, bool *, bool) { return false; }
bool shell_run_next_script_callback() { return false; }
bool shell_poll_downloader_projects() { return false; }
bool shell_init_script_machine() { return true; }
void shell_shutdown_script_machine() {}
