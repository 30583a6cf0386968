// The version of a zip archive of launcher resources (a plugin): the text of its top-level
// entry "version.txt" (name matched ignoring case), without leading and trailing blanks, tabs,
// carriage returns and line feeds.
#pragma once

#include <string>
#include <zip.h>

enum class ArchiveVersionRead
{
  Read,       // version holds the trimmed text
  NoEntry,    // the archive has no such entry
  OpenFailed, // the entry could not be opened
  ShortRead,  // the entry could not be read whole (or is larger than a version text can be)
};

// Walks the entries in index order; the first entry with a valid name and size named
// "version.txt" is read. version changes only on Read.
ArchiveVersionRead read_archive_version(zip_t *archive, std::string &version);

// The largest "version.txt" that is read.
constexpr size_t kArchiveVersionMaxSize = 65536;
