// The torrent library's decode limits for bytes the downloader hands it whole: a
// manifest (the torrent it describes) or resume data.
//
// The library's defaults refuse a torrent of more than a few million bencoded items or
// of a couple of million pieces, which a game of some hundred thousand files passes.
// The bytes are already in memory and their size is known, so the limits are set from
// that size: no item count or piece count can exceed what the bytes can hold.
#pragma once

#include <libtorrent/torrent_info.hpp>

#include <cstddef>

lt::load_torrent_limits vyd_load_limits(size_t bytes);
