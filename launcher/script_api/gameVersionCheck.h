// Game version checks: whether a project's installed manifest is current (once, or by a
// periodic background checker that raises `needRestartLauncher`), and the comparison of the
// service's versions of two tags of a project. Network waits run off the main thread; results
// reach the closures through the script callback queue.
#pragma once

#include "launcher/script_api/scriptCall.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <cstdint>
#include <memory>

// Asks the account session whether folder/project.vyp is current. Returns 0 when a check was
// started (or a text is empty), 1 when the manifest is missing (the receiver gets (true, 1) at
// once). Without a receiver it waits and returns 0 (current), 1 (update needed) or 2 (failed).
namespace check_game_update
{
int check(const char *folder, const char *project, const char *tag, std::shared_ptr<IScriptCall> receiver);
}

// checkGameVersion(folder, project, tag, closure, period): closure(true) when an update is
// needed, closure(false) when the manifest is current, closure(null) when the check failed.
// A positive period (seconds) starts the one background checker of the process.
void checkGameVersion(const char *folder, const char *project, const char *tag, PivonObject closure, int64_t period);
// The checker's timer period in milliseconds for a period in seconds: at most INT32_MAX ms
// (24.8 days, the longest the timer keeps), so a longer period is lowered rather than wrapped.
uint32_t version_check_period_ms(int64_t seconds);
// compareGameVersions(project, tag1, tag2, closure): closure(-1, 0 or 1) comparing the
// service's versions of the two tags; closure(null) when a version could not be had.
void compareGameVersions(const char *project, const char *tag1, const char *tag2, PivonObject closure);
