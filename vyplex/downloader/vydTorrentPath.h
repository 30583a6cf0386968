// Where a torrent's file lives inside the project folder.
//
// A torrent's file paths begin with the torrent's name (its top folder); the rest is the
// path inside the project folder, whatever the torrent calls its top folder. A
// single-file torrent has no top folder: its one file's path is just its name, and the
// file lives at <project folder>/<name>, where the manifest lists it, never at the
// project folder's own path.
#pragma once

#include "vyplex/base/vyPath.h"

#include <libtorrent/file_storage.hpp>

// The file's path relative to the project folder.
VyPath vyd_torrent_relative_path(const lt::file_storage &files, lt::file_index_t file);
