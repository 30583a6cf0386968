// The torrent session's disk I/O (libtorrent's disk_interface, set through
// session_params::disk_io_constructor). The library's own disk I/O opens a torrent's files
// by path and follows symbolic links, so a link put in a game folder while a torrent runs
// would take the torrent's writes out of the folder. This one opens every file below the
// torrent's top folder (the game folder) without following any link there
// (vyd_open_beneath), refuses to write to a file that has a second name (a hard link), and
// reports each failure as the library's storage_error with the file's index, the
// operation and the errno, so that the file error alert names the path and the reason.
//
// Files are written with pwrite and read with pread. A piece's SHA-1 is worked out from
// the blocks as they are written, in order, while they are in the cache; only what came
// out of order is read back for the piece's hash. Blocks of files that are not downloaded
// go to the torrent's part file (vydPartFile.h) in its top folder.
//
// Jobs of one torrent run in the order the library issued them, one at a time, on a pool
// of threads shared by all torrents (so a read or a hash sees every write before it, and a
// release or a move waits for them); torrents run side by side. Completion handlers are
// posted to the library's network thread.
#pragma once

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>

#include <memory>

std::unique_ptr<lt::disk_interface> vyd_disk_io_constructor(lt::io_context &ioc, const lt::settings_interface &settings,
  lt::counters &counters);
