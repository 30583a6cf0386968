// Copies from another installation that a killed process left behind. A file copied from
// another install is written beside its target as "<name>.vydcopy.<number>" and renamed
// over the target once its digest is checked; a process killed in between leaves that
// file in the game folder, where it is not game data.
#pragma once

#include "vyplex/base/vyPath.h"

#include <ctime>
#include <string_view>

class VyEvent;

// A file name of that form: ".vydcopy." followed by decimal digits at its end.
bool vyd_is_stray_copy_name(std::string_view name);

// Deletes every file of that form below the folder (links are never followed) whose
// status changed before `before`: a copy made since then belongs to a running download.
// Logs "Stray copy %s removed" for each. False when the stop event was set.
bool vyd_remove_stray_copies(const VyPath &folder, const timespec &before, VyEvent *stop);
