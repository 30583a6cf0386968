// Copies in the making, and those a killed process left behind.
//
// A file that is to replace another one whole (a copy from another installation, a file
// given a copy of its own in place of a hard link, a file a manifest comparison copies) is
// first written under a temporary name and renamed over its target once complete. Those
// copies are made in one side folder of the project, ".vydcopy" below the game folder,
// which no manifest entry may name: a process killed in between leaves its copy there,
// and only there does the next opening of the project look for such leftovers. A game
// file or a user's file is never taken for one, whatever its name.
#pragma once

#include "vyplex/base/vyPath.h"

#include <ctime>
#include <string_view>

class VyEvent;

// The side folder's name below the game folder.
constexpr std::string_view kVydCopyFolder = ".vydcopy";

// A free name in the game folder's side folder for a copy, the folder made when missing.
// Empty when the side folder cannot be made or is not a folder of its own (a link there
// is never followed); errno then says why (EEXIST: something else has its name), and
// `notAFolder`, when given, is set when something else has its name.
VyPath vyd_copy_path(const VyPath &folder, bool *notAFolder = nullptr);

// Deletes every file of the side folder whose status changed before `before`: a copy
// made since then belongs to a running download. Logs "Stray copy %s removed" for each.
// Nothing outside the side folder is looked at, and a side folder that is a link is left
// alone. False when the stop event was set.
bool vyd_remove_stray_copies(const VyPath &folder, const timespec &before, VyEvent *stop);
