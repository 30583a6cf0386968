// The download's own work on the project's files around the torrent: making files
// writable, copying files another installed project already has instead of
// downloading them, checking that the receiving folders are writable, giving files the
// manifest's time, and moving files the manifest no longer has into ".obsolete".
//
// Every change passes the inside-the-folder check and no walk follows a symbolic link:
// a link in the game folder is neither changed, followed, nor moved. A copy from
// another installation is written under a temporary name, checked against the entry's
// SHA-1 and only then renamed over the target.
#pragma once

#include "vyplex/downloader/vydPathError.h"
#include "vyplex/downloader/vydProject.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class VyEvent;
class VydStorage;

class VydHousekeeping
{
public:
  // selected: the action's per-entry selection; storage may be null (no other installs).
  VydHousekeeping(VydProject *project, const std::vector<uint8_t> &selected, VyEvent *stop, VydStorage *storage);

  // Replaces every symbolic link on the way to the torrent's files (given as full paths
  // below the project folder): the torrent's disk I/O follows no link and refuses a file of
  // several names (vydDiskIo.h), so such a file would fail the download. A link where a folder
  // belongs becomes an empty real folder, a link where a file belongs is removed (the
  // torrent writes the real file); links are not game data. So is a FIFO, socket or device
  // where a file belongs: removed the same way. Nothing is followed. False
  // when a link cannot be replaced or a path is not below the folder: the torrent must
  // not run then.
  // A file that is one name of several (a hard link, perhaps to a file outside the folder)
  // gets a copy of its own in its place, which the torrent then writes. A FIFO, socket or
  // device where a file belongs goes like a link does.
  bool replaceLinks(const std::vector<VyPath> &torrentFiles);
  // torrentFiles: the full paths of the torrent's files (padding files included).
  void prepareFiles(const std::vector<VyPath> &torrentFiles);
  void fixWritableAttributes(const std::vector<VyPath> &torrentFiles);
  void makeWritable(const VyPath &path);
  bool copyFromOtherInstall(size_t entry, const VyPath &target, bool &copied);
  // Whether every folder that receives files (the project folder and the existing folders
  // of the torrent's files) is writable; each that is not is logged with the system's
  // reason. False also when the action was stopped during the look (nothing is refused
  // then: refusal() stays empty).
  bool checkWritePermissions(const std::vector<VyPath> &torrentFiles);
  bool restoreFileTime(size_t entry, const VyPath &path);
  void cleanObsolete();
  // kept: paths relative to the project folder; visited: folders already cleaned.
  void cleanFolder(const VyPath &folder, const VyPathSet &kept, VyPathSet &visited);

  // Per manifest entry: set when the last prepareFiles put the file in place from
  // another installation (its pieces are then checked before they count as present).
  const std::vector<uint8_t> &copiedFiles() const { return copiedEntries; }
  // The first path the last replaceLinks or checkWritePermissions refused, with the
  // system's reason; empty when they refused nothing.
  const VydPathError &refusal() const { return refused; }

private:
  // Gives the file a copy of its own under its name (breaking a hard link); when it cannot,
  // `why` says what stands in the way (the hard link, or a side folder that is no folder).
  bool ownCopy(const std::string &path, VydObstacle &why);

  VydProject *project;
  const std::vector<uint8_t> &selected;
  VyEvent *stop;
  VydStorage *storage;
  std::vector<uint8_t> copiedEntries;
  // The other installations' files found during the last prepareFiles.
  std::unordered_map<std::string, VyPath> foundSources;
  VydPathError refused;
};

// Lowercase hexadecimal SHA-1 of a whole file, read in chunks; empty when unreadable or
// not a regular file (vy_open_regular: a link, FIFO, socket or device is not read).
std::string vyd_file_sha1_hex(const VyPath &path);
