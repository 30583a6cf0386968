// The walk over a zip pack whose members are installed beside it.
//
// Member names are normalised first ('\' becomes '/') and then checked: a member that
// is a folder, a symbolic link, has no valid name or size, or whose name is not a safe
// relative path (absolute, "." or ".." components, NUL) is skipped, and a destination
// is only handed on when no existing component of it below the folder is a link.
#pragma once

#include "vyplex/base/vyPath.h"

#include <zip.h>

#include <functional>
#include <string>

class VyEvent;

// Handles one member: the open entry, its destination, its stat record. False stops
// the walk.
using VydZipEntryFn = std::function<bool(zip_file_t *entry, const VyPath &destination, const zip_stat_t &st)>;

// The normalised name of a member, or empty when the member must be skipped.
std::string vyd_zip_member_name(zip_t *archive, zip_uint64_t index, const zip_stat_t &st);

// Walks an open archive, installing below destFolder. label names the archive in log
// lines. On a failed member, failedDestination (when given) receives its destination.
bool vyd_walk_zip(zip_t *archive, const std::string &label, const VyPath &destFolder, VyEvent *stop,
  const VydZipEntryFn &onEntry, VyPath *failedDestination);

// Opens the archive (consistency checked) and walks it into the folder that holds it.
bool vyd_walk_zip_file(const VyPath &archivePath, VyEvent *stop, const VydZipEntryFn &onEntry,
  VyPath *failedDestination);
