// The check of a downloaded update archive before it replaces anything: it opens as a zip with
// libzip's consistency checks, no entry names a path that leaves the folder it is unpacked or
// mounted into (absolute names, "." or ".." components, a backslash form of them, symbolic link
// entries), and, when asked, it carries a readable top-level "version.txt".
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <zip.h>

enum class UpdateArchiveFault
{
  None,
  Unreadable,  // not a zip archive, or one that fails the consistency checks
  UnsafeEntry, // an entry leaves the folder
  NoVersion,   // no readable top-level "version.txt"
};

// An entry's name below its folder: backslashes become '/', a folder entry (name ending in '/')
// loses its trailing slashes and sets isFolder. False when the name leaves the folder or names
// nothing.
bool update_entry_name(const char *raw, std::string &name, bool &isFolder);

// True for an entry that libzip reports as a symbolic link made on a Unix system.
bool update_entry_is_link(zip_t *archive, zip_uint64_t index);

// Checks an open archive; detail receives the offending entry's name, or the version's trouble.
UpdateArchiveFault check_update_archive(zip_t *archive, bool needVersion, std::string &detail);
// The same for an archive in memory.
UpdateArchiveFault check_update_archive_bytes(const std::vector<uint8_t> &bytes, bool needVersion,
  std::string &detail);
