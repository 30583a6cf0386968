// The one inside-the-folder check of the downloader. Paths that come from a manifest
// or an archive are relative to the game folder; every file operation on them (read,
// write, move, delete, time, unpack) first checks them here.
#pragma once

#include "vyplex/base/vyPath.h"

#include <string_view>

// A relative path that stays inside its folder: not empty, not absolute, not starting
// with '~', no backslash, no NUL byte, and no empty, "." or ".." component.
bool vyd_is_safe_relative(std::string_view path);

// A single plain path component (a pack name): no '/', backslash or NUL, and not "."
// or "..". The empty name is allowed (it names nothing on disk by itself).
bool vyd_is_plain_component(std::string_view name);

// Joins a safe relative path to the folder and checks that no existing component below
// the folder is a symbolic link (links are never followed). False, with out untouched,
// when either check fails.
bool vyd_path_inside(const VyPath &folder, std::string_view relative, VyPath &out);

// The same check for a full path: it must lie below the folder (compared byte for
// byte) and its part below the folder must pass vyd_path_inside.
bool vyd_full_path_inside(const VyPath &folder, const VyPath &full);
