/*
 * Gives this build fixed answers for the Windows-only script functions. Each one ignores its
 * arguments and returns a constant, an empty text or nothing, and no closure given to them is
 * stored or called.
 */
#include "launcher/script_api/windowsOnlyFunctions.h"

#include <ctime>

namespace
{
// Set by backgroundComplete to the current time; no code here reads it.
time_t background_complete_time = 0;
}

bool isBackground() { return false; }
void minimize() {}
void minimizeToTray() {}
void setTrayIconTooltip(const char *) {}
void displayTrayBalloon(const char *, const char *) {}
const char *getRegPath() { return ""; }
const char *getDmmUserId() { return ""; }
const char *getDmmToken() { return ""; }
bool pingHost(const char *) { return false; }
void pingHostAsync(const char *, PivonObject) {}
bool isMandatoryLaunchFromArc() { return false; }
// Answers true although nothing is started and the closure is not called, unlike the other process
// functions.
bool shellExecuteAsync(const char *, const char *, const char *, PivonObject) { return true; }
bool executeProcessAndWait(const char *, const char *, const char *) { return false; }
bool executeProcessAndWaitAsync(const char *, const char *, const char *, bool, PivonObject) { return false; }
bool regKeyExists(int, const char *) { return false; }
bool deleteRegKey(int, const char *) { return false; }
bool isWindows64() { return false; }
bool isWindowsXP() { return false; }
bool isWindows10OrGreater() { return false; }
bool isAdmin() { return false; }
// Reports the instruction set as present without checking the processor.
bool haveSSE41() { return true; }
const char *getEpicToken() { return ""; }
void enableBgUpdate(bool, const char *, const char *, const char *, const char *, PivonObject) {}
bool bgUpdateWasUsed() { return false; }
void uninstallBgUpdate(const char *) {}
void setAutoexecution(bool) {}
bool isNvidia() { return false; }
void getGpuInfo(PivonObject) {}
bool dllExportExist(const char *, const char *) { return false; }
void backgroundComplete() { background_complete_time = time(nullptr); }
