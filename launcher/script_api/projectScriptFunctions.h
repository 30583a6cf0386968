// The script functions that drive game projects: actions (fast check, manifest update, update, download, forced
// seeding, uninstall, purify), their control (pause, resume, stop), content packs and other
// project settings, and the project queries. A project is named by the game folder first, then
// the project name; the registry creates it on first use. Main thread only, inside script calls.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

void checkFilesFast(const char *folder, const char *name, PivonObject progress, PivonObject checkResult, PivonObject checkFailed);
// The manifest update; the script gives its closures in the order progress, state, done, error.
void updateVyp(const char *folder, const char *name, const char *tag, PivonObject progress, PivonObject state, PivonObject done,
  PivonObject error);
void updateGameVersion(const char *folder, const char *name, PivonObject closures);
void uninstallGame(const char *folder, const char *name, PivonObject progress, PivonObject done, PivonObject error);
void downloadFiles(const char *folder, const char *name, PivonObject progress, PivonObject state, PivonObject done,
  PivonObject error, PivonObject status, PivonObject pack);
void forceSeeding(const char *folder, const char *name, PivonObject status);
void purifyGame(const char *folder, const char *name, PivonObject masks, PivonObject ignoreMasks, PivonObject done);

bool pauseDownload(const char *folder, const char *name);
bool resumeDownload(const char *folder, const char *name);
void stopDownload(const char *folder, const char *name);
const char *getErrorDesc(const char *folder, const char *name);
void forceWin32(const char *folder, const char *name);
void ignoreRunningExe(const char *folder, const char *name, const char *path);
void addCleanupMask(const char *folder, const char *name, PivonObject masks);
void addCleanupIgnoreMask(const char *folder, const char *name, PivonObject masks);
bool vypExist(const char *folder, const char *name);
void enableContentPack(const char *folder, const char *name, const char *pack);
void enableContentPacks(const char *folder, const char *name);
void setPackPriority(const char *folder, const char *name, const char *pack, int priority);
const char *getLocalGameVersion(const char *folder, const char *name);
void setSeedingOn(bool on);
// Replaces the update service's base address and the account session's two manifest URLs; an
// empty text restores the built-in address.
void overrideVypmaster(const char *base);
