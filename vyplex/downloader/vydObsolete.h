// The ".obsolete" folder of a project: files moved out of the way wait there (named
// "<name>.<random number>") until the project's clean-up empties it.
#pragma once

#include "vyplex/base/vyPath.h"

class VyEvent;

// Moves the file into folder/.obsolete (created with its parents when missing);
// newPath receives the new name.
bool vy_move_to_obsolete_ex(const VyPath &file, const VyPath &folder, VyPath *newPath);
bool vy_move_to_obsolete(const VyPath &file, const VyPath &folder);
// Deletes every file below folder/.obsolete; false when a deletion failed or the stop
// event was set. Folders stay.
bool vyd_clear_obsolete(const VyPath &folder, VyEvent *stop);
