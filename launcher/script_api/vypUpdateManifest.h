// What the manifest update reads of a fetched ".vyp" manifest before it installs it: the
// manifest must be one the downloader can load, with a non-empty "vyp"."project" and
// "vyp"."version", and its resource patches ("vyp"."respatch"): either one patch for the
// game's "res" folder (a byte string) or a list of {"patch": bytes, "folders": [names]} entries
// whose folder names are checked like every other path of a manifest (relative, no "." or ".."
// component, no backslash; they stay inside the game folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct VypFolderPatch
{
  std::set<std::string> folders; // byte order
  std::vector<uint8_t> data;
};

struct VypUpdateManifest
{
  std::vector<uint8_t> resPatch;
  std::vector<VypFolderPatch> folderPatches;
};

// False when the bytes are not such a manifest (a patch section that names an unsafe folder, or
// a patch too large for the patcher, makes the whole manifest refused). The patches are read
// into out only with withPatches (an update over a previous manifest); they are checked always.
bool read_vyp_update_manifest(const uint8_t *data, size_t size, bool withPatches, VypUpdateManifest &out);
