// VypManifest: the in-memory form of a project's ".vyp" manifest and its reader.
//
// A ".vyp" file is a bencoded dictionary holding a torrent "info" dictionary and a
// "vyp" dictionary of the project's own. Two formats exist: format 1 lists the files
// in "vyp"/"files" (path, hash, size); format 2 (vyp_version > 1) takes them from the
// torrent's "info"/"files" and adds per-platform tag masks in "vyp"/"tags".
//
// Every file path is checked when the manifest is read: a path that is empty,
// absolute, holds a "." or ".." component, a backslash or a NUL byte is refused, as is
// a file listed twice or a pack name that is not one plain path component, so that no
// later file operation can be led outside the game folder by a manifest. So is a name
// the torrent library would store under another path (vydEntryNames.h, vydStoredNames.h).
#pragma once

#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class VydVypStatus;

struct VypManifest
{
  using TagSet = std::set<std::string, VyNoCaseLess>;

  enum : uint32_t
  {
    keepPieces = 1u << 0,
    keepExtraKeys = 1u << 1,
  };

  // Per-file states (see Entry::state).
  enum : int32_t
  {
    stateUndecided = 0,
    stateDone = 1,
    stateNotSelected = 2,
    stateNeedsUpdate = 3,
  };

  struct Entry
  {
    VyPath path; // relative to the project folder
    int64_t size = 0;
    int64_t mtime = 0;
    std::string hash; // format 2: 40 lowercase hex digits of the SHA-1
    TagSet tags;
    bool unpack = false;
    bool inPack = false;
    bool ignorable = false;
    int32_t unpackType = 0; // 1 bin, 2 exe, 3 sign
    int32_t state = stateUndecided;
  };

  std::string project;
  std::string version;
  std::string name;
  TagSet packs;
  int32_t pieceLength = 0;
  bool hasPaddingFiles = false;
  std::vector<Entry> files;
  std::map<std::string, std::vector<uint64_t>, VyNoCaseLess> tagFiles;
  std::vector<uint8_t> infoHash;
  std::vector<uint8_t> pieces;
  std::map<std::string, std::vector<uint8_t>> extraKeys;
  VyPath folder;
  // Why the last load or parse failed, as its log line says ("Refused file ...: ..." for
  // a name the game folder cannot take), for the caller to show; empty after a success
  // and after a stop.
  std::string error;

  // Asked now and then while the entries are read: true ends the reading (as a failure).
  // A manifest of a few hundred thousand files takes seconds to read; a program that
  // is told to stop must not wait for it.
  using Stop = std::function<bool()>;

  // Reads the file and parses it; false when it cannot be read or parsed, or is not a
  // regular file of at most kVydMaxManifestBytes, or when stopped. bytes, when given,
  // receives what was read (the parsed content).
  static bool load(const VyPath &path, VypManifest &record, uint32_t flags, std::vector<uint8_t> *bytes = nullptr,
    const Stop &stopped = {});
  static bool parse(const std::vector<uint8_t> &bytes, VypManifest &record, uint32_t flags, const Stop &stopped = {});
  static bool parse(const uint8_t *data, size_t size, VypManifest &record, uint32_t flags, const Stop &stopped = {});
  static void clear(VypManifest &record);

  static bool hasTag(const TagSet &tags, std::string_view name);
  // True when the entry carries at least one of the names (false for none).
  static bool hasAnyTag(const Entry &entry, const std::set<std::string> &names);
  // Copies project, version, piece length and every entry into the snapshot.
  static void copyToStatus(VydVypStatus &status, const VypManifest &record);
};

// True exactly for the platform tag names known to the update service.
bool vyd_is_platform_tag(const char *tag);

// The readers of a manifest's entries ask their stop this often (in entries).
constexpr size_t kVypStopEvery = 512;

// Largest file length and largest piece length a manifest may give.
constexpr int64_t kVydMaxFileLength = int64_t(1) << 48;
constexpr int64_t kVydMaxPieceLength = int64_t(1) << 30;
// Largest manifest the reader takes: a path that holds more, or that is not a regular
// file (a FIFO, a device such as /dev/zero), is refused before anything is read.
constexpr uint64_t kVydMaxManifestBytes = UINT32_MAX;
