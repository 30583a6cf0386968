// The process's watchdog as the script API sees it: the launcher creates it at init; long
// waits on the main thread ping it so that a wait within its bound never ends the process.
#pragma once

class VyWatchdog;

// Null when the launcher runs without one (tests).
VyWatchdog *launcher_watchdog();
void set_launcher_watchdog(VyWatchdog *watchdog);
// Resets the watchdog's count of seconds without a ping; nothing without a watchdog.
void ping_launcher_watchdog();
