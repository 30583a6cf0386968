// The torrent session's disk I/O (libtorrent's disk_interface, set through
// session_params::disk_io_constructor). The library's own disk I/O opens a torrent's files
// by path and follows symbolic links, so a link put in a game folder while a torrent runs
// would take the torrent's writes out of the folder. This one works on each torrent's files
// through a VydDiskStorage (vydDiskStorage.h): every file opened below the torrent's top
// folder (the game folder) without following any link there, never written while it has a
// second name (a hard link), written with pwrite and read with pread, pieces hashed from
// their blocks as they are written, and each failure reported as the library's
// storage_error with the file's index, the operation and the errno, so that the file error
// alert names the path and the reason.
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
