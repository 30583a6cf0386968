// Names of a project's side files and the update list codec.
//
// Every side file name is built by appending to a base path, never by replacing an
// extension: projects "a.b" and "a.c" get "a.b.vyp" and "a.c.vyp", and their side
// files never collide.
#pragma once

#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/vydStrings.h"

#include <cstdint>
#include <string>
#include <vector>

// base + suffix, normalised. The one naming function of every side file.
VyPath vyd_side_file_path(const VyPath &base, const char *suffix);
// The manifest of a project: folder joined with the project name, ".vyp" appended.
VyPath vyd_manifest_path(const VyPath &folder, const std::string &projectName);
// A pack's version file: folder joined with the pack name, ".ver" appended.
VyPath vyd_pack_version_path(const VyPath &folder, const std::string &packName);

VyPath vyd_resume_path(const VyPath &manifest);      // M.resume
VyPath vyd_update_list_path(const VyPath &manifest); // M.update
// The previous manifest: M without a trailing ".vyp", then "_old.vyp" (game.vyp gives
// game_old.vyp, a.b.vyp gives a.b_old.vyp).
VyPath vyd_old_manifest_path(const VyPath &manifest);

// Update list: a bencoded list of byte strings (project-relative paths).
std::string vyd_encode_update_list(const IVyplex2Strings &list);
// The elements of a bencoded list read as strings; a top level that is not a list
// gives an empty vector. False when the bytes are not bencode.
bool vyd_decode_update_list(const uint8_t *data, size_t size, std::vector<std::string> &out);

// Writes M.update; an empty list removes a stale M.update instead (true when it is gone).
bool vyd_write_update_list(const VyPath &manifest, const IVyplex2Strings &list);
// Removes M.update; true when it is gone (or was never there).
bool vyd_remove_update_list(const VyPath &manifest);
// Reads M.update; null when it cannot be read or parsed. Release with release().
VydStrings *vyd_read_update_list(const VyPath &manifest);
