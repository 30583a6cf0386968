// Script functions that have work to do only in the Windows build (tray, registry, processes,
// Windows versions, background updates, GPU queries, ...). They are registered here too, with
// their argument checks, and answer fixed values; closures given to them are never called and
// nothing is started.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

bool isBackground();                                            // false
void minimize();                                                // nothing
void minimizeToTray();                                          // nothing
void setTrayIconTooltip(const char *text);                      // nothing
void displayTrayBalloon(const char *title, const char *text);   // nothing
const char *getRegPath();                                       // ""
const char *getDmmUserId();                                     // ""
const char *getDmmToken();                                      // ""
bool pingHost(const char *host);                                // false
void pingHostAsync(const char *host, PivonObject closure);      // nothing
bool isMandatoryLaunchFromArc();                                // false
bool shellExecuteAsync(const char *file, const char *params, const char *folder, PivonObject closure); // true
bool executeProcessAndWait(const char *file, const char *params, const char *folder);              // false
bool executeProcessAndWaitAsync(const char *file, const char *params, const char *folder, bool hidden,
  PivonObject closure);                                         // false
bool regKeyExists(int root, const char *key);                   // false
bool deleteRegKey(int root, const char *key);                   // false
bool isWindows64();                                             // false
bool isWindowsXP();                                             // false
bool isWindows10OrGreater();                                    // false
bool isAdmin();                                                 // false
bool haveSSE41();                                               // true
const char *getEpicToken();                                     // ""
void enableBgUpdate(bool on, const char *a, const char *b, const char *c, const char *d, PivonObject closure); // nothing
bool bgUpdateWasUsed();                                         // false
void uninstallBgUpdate(const char *text);                       // nothing
void setAutoexecution(bool on);                                 // nothing
bool isNvidia();                                                // false
void getGpuInfo(PivonObject any);                               // nothing
bool dllExportExist(const char *dll, const char *name);         // false
void backgroundComplete();                                      // records the time, nothing reads it
