// MountedResources: the launcher's one table of named in-memory files (settings, "version.txt",
// "script.nut" and what it includes, the page and everything it refers to, localization tables,
// plugin content). Filled from zip archives (on disk or in memory) and from folders; looked up
// by name, never by disk path.
//
// Names are case-insensitive and normalised (mountName.h): "Settings.BLK", ".\\settings.blk"
// and "settings.blk/" are one name. Mounting a name again replaces its bytes: the last mount
// wins. Names that would leave their mount prefix (a ".." component, an absolute name) are
// refused, and a folder mount takes only files that really lie inside the folder (a symbolic
// link that leads outside is left out).
//
// Thread safety: every operation holds the table's lock, so a worker may mount while the main
// thread looks names up. A lookup hands out a stream of its own (its own read position) that
// shares the file's bytes and keeps them alive: later mounts, remounts and unmountAll never
// change or free what a reader holds.
#pragma once

#include "prog/engine2/ioSys/memStreams.h"
#include "launcher/script_api/mountName.h"
#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using MountedBytes = std::shared_ptr<const std::vector<char>>;

namespace mounted_detail
{
struct BytesHolder
{
  MountedBytes bytes;
};
} // namespace mounted_detail

// An input stream over a mounted file's bytes, which it keeps alive. Target name "(mem)".
class MountedStream : private mounted_detail::BytesHolder, public InPlaceMemLoadCB
{
public:
  explicit MountedStream(MountedBytes b);
  const MountedBytes &sharedBytes() const { return bytes; }
};

using MountedStreamPtr = std::unique_ptr<MountedStream>;

class MountedResources
{
public:
  // A zip archive on disk (a relative path is taken from the executable's folder), each entry
  // under prefix + '/' + its name. True when the archive opened.
  bool mountFile(const char *prefix, const VyPath &path);
  // A zip image in memory (not kept after the call). True when it opened as an archive.
  bool mountZipMemory(const char *prefix, const std::vector<uint8_t> &bytes);
  // Every file below the folder (a relative folder is taken from the current folder), under
  // prefix + '/' + its path relative to the folder. True when the folder exists.
  bool mountFolder(const char *prefix, const VyPath &folder);
  // A new stream over the named file, at position 0; null for a null, empty or refused name
  // and when absent.
  MountedStreamPtr getFile(const char *name) const;
  MountedStreamPtr findFile(const VyPath &name) const;
  // The named file's bytes (null when absent).
  MountedBytes getBytes(const char *name) const;
  // Forgets every file (streams already handed out keep their bytes).
  void unmountAll();
  size_t count() const;

private:
  void store(const std::string &name, std::vector<char> &&bytes);
  void readZipEntries(const char *prefix, struct zip *archive);

  mutable std::mutex lock;
  std::map<std::string, MountedBytes, MountNameLess> files;
};

// The process-wide table.
MountedResources &mounted_resources();
