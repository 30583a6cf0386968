// How a game project's events reach its scripts: calls of the closures that an action left in
// the project's holders, run at once on the main thread (the project's events are delivered
// there) or posted to the script callback queue.
//
// Main thread only. A holder that holds nothing is never called; one that holds script null
// builds a call that is skipped when it runs.
#pragma once

#include "launcher/script_api/scriptClosureOwner.h"
#include "vyplex/downloader/vydNetStatus.h"

#include <cstdint>

// One-shot slots: the closure is taken out of the holder into the call, which releases it
// afterwards; the holder is empty.
void project_call_once(ScriptClosureOwner &slot);
void project_call_once(ScriptClosureOwner &slot, bool value);
void project_call_once(ScriptClosureOwner &slot, int32_t value);
// Repeating slots: the call borrows the held closure.
void project_call(ScriptClosureOwner &slot, int32_t value);
void project_call(ScriptClosureOwner &slot, const char *text);
// The network statistics table built from a project's network status.
void project_call(ScriptClosureOwner &slot, const VydNetStatus &status);
// Posted through the script callback queue, borrowing the held closure (the holder drops the
// queued call when it is reassigned or reset first). The int call keeps every queued call; the
// bool call replaces a queued call of the same holder.
void project_post(ScriptClosureOwner &slot, int32_t value);
void project_post(ScriptClosureOwner &slot, bool value);
