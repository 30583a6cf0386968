// The exit: the will-terminate handler, the exit sequence, the relaunch and the end of the
// process after the platform's terminate. The sequence gives the scripts their last call, pumps
// once, stops the script machine, releases the account session, starts a new instance or the
// program the scripts registered, releases the downloader (at most 60 s under the watchdog),
// stops statistics and logs the exit code.
#pragma once

// The quit handler of the launcher's application delegate.
void launcher_will_terminate();
void shutdown_launcher();
// Starts a new launcher instance with the launcher's own arguments (kept as an argument
// vector); true when it started.
bool relaunch_launcher();
// Ends the process with the launcher's exit code after the platform's terminate: logs flushed
// and closed, quit hooks run.
[[noreturn]] void end_launcher_process();
