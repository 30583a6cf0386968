// Names a manifest entry may not have, checked once the whole file list is read.
//
// Besides the paths that leave the game folder (vydSafePath.h) and files listed twice,
// a manifest is refused when an entry:
// - names a side file of a project: a file directly in the game folder whose name ends
//   in ".vyp", ".vyp.resume" or ".vyp.update" (any project's manifest, previous manifest,
//   resume data or update list; projects may share a folder), or anything in the
//   ".obsolete" folder or in the folder of copies in the making (vydStrayCopies.h);
//   letter case does not matter;
// - would be stored under another name than the manifest gives, so that the file on disk
//   is not the file the checks look at: a path component longer than 240 bytes or a
//   control character (the torrent library shortens and replaces those; every other
//   name is compared with the library's own reading of the torrent, vydStoredNames.h);
// - is also the folder of another entry ("a/b" and "a/b/c");
// - equals another entry once both are in Unicode normal form C (and letter case is
//   ignored), as a file system that normalises names would store them as one file.
#pragma once

#include "vyplex/downloader/vypManifest.h"

#include <string>
#include <string_view>
#include <vector>

// Longest path component the torrent library stores unchanged.
constexpr size_t kVydMaxNameComponent = 240;

// Why a single path cannot be an entry (nullptr when it may): the side-file, length and
// control-character rules above.
const char *vyd_entry_name_problem(std::string_view path);

// The text in Unicode normal form C; the text unchanged when it is ASCII or not valid
// UTF-8.
std::string vyd_unicode_nfc(std::string_view utf8);

// Applies every rule to the entries; false for the first entry that breaks one, with
// "Refused file %s: <reason>" in `problem`.
// stopped, when given, is asked now and then; true ends the check (false, `problem` empty).
bool vyd_check_entry_names(const std::vector<VypManifest::Entry> &entries, const VypManifest::Stop &stopped,
  std::string &problem);
