// Time and mask comparisons shared by the checks.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <set>
#include <string>

// Whether a file's time matches the manifest's. tolerant: an odd manifest time matches
// a file time one second away (volumes that keep even seconds only).
bool vyd_times_match(int64_t manifestTime, int64_t fileTime, bool tolerant);
// Whether the volume holding the path keeps times in two-second steps; never here.
bool vyd_volume_time_tolerant(const VyPath &path);
// Whether the whole path or its last component matches one of the masks.
bool vyd_path_matches_any(const VyPath &path, const std::set<std::string> &masks);
