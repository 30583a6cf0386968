// VydGameFileCheck: the look at game files that tells whether each is what the download
// made of it: reached below the game folder through no link, a regular file of one name,
// and of its entry's size. Nothing is followed and nothing is opened: one fstatat per file,
// relative to the game folder's descriptor without following a link, and one per folder on
// the way, each folder looked at once for all the files in it (a game of a million files
// shares few folders).
//
// Used on one thread at a time (the action's). The game folder itself is the user's choice:
// it is opened following links.
#pragma once

#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/vydPathError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

class VydGameFileCheck
{
public:
  explicit VydGameFileCheck(const VyPath &folder);
  ~VydGameFileCheck();
  VydGameFileCheck(const VydGameFileCheck &) = delete;
  VydGameFileCheck &operator=(const VydGameFileCheck &) = delete;

  // relative: the file's path below the folder ('/' between components, none empty, "."
  // or ".."); size: its entry's size, or -1 for any size. True when the file is in place;
  // otherwise false with the file's full path, the errno of a look the system refused (0
  // when it answered) and what stands in the way noted in `failure`.
  bool check(const std::string &relative, int64_t size, VydPathError &failure);

private:
  VyPath folder;
  int folderFd = -1;
  int folderError = 0;
  // Folders below the game folder already found to be real folders, and the folder of the
  // last file checked (empty: the game folder itself).
  std::unordered_set<std::string> realFolders;
  std::string lastParent;
};
