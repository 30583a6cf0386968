#include "downloadTestUtil.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydDiskIo.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <sstream>
#include <string>

namespace
{
std::string bytes_of(const VyPath &path)
{
  std::vector<uint8_t> data;
  return vy_read_file(path, data) ? std::string(data.begin(), data.end()) : std::string("missing");
}

std::string content(size_t size, int seed)
{
  std::string s(size, '\0');
  uint32_t x = uint32_t(seed) * 2654435761u + 1;
  for (char &c : s)
  {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

// A session on 127.0.0.1 with the downloader's disk I/O; nothing reaches beyond it.
std::unique_ptr<lt::session> local_session()
{
  lt::settings_pack pack = local_session_settings("127.0.0.1:0");
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::error | lt::alert_category::status |
                                                  lt::alert_category::storage | lt::alert_category::file_progress));
  lt::session_params params(std::move(pack));
  params.disk_io_constructor = vyd_disk_io_constructor;
  return std::make_unique<lt::session>(std::move(params));
}

// Pops alerts until one of type T comes (a file error fails the wait, with its message).
template <class T>
bool wait_for(lt::session &s, std::string &why, int seconds = 30)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until)
  {
    s.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert *> alerts;
    s.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
    {
      if (lt::alert_cast<T>(a))
        return true;
      if (lt::alert_cast<lt::file_error_alert>(a) || lt::alert_cast<lt::file_rename_failed_alert>(a) ||
          lt::alert_cast<lt::storage_moved_failed_alert>(a))
      {
        why = a->message();
        return false;
      }
    }
  }
  why = "timed out";
  return false;
}
} // namespace

// The disk I/O serves a whole torrent's life: a seed reads (and checks in seed mode) what
// it serves, a download writes and hashes (v1 alone, and v1 with v2 block hashes), a file
// left out keeps its blocks in the part file and appears only once it is wanted, and the
// files are renamed, moved and deleted below their top folder.
TEST(VydDiskIo, ATorrentIsSeededFetchedRenamedMovedAndDeleted)
{
  for (bool hybrid : {false, true})
  {
    SCOPED_TRACE(hybrid ? "v1 and v2" : "v1");
    TempFolder tmp;
    const VyPath seedRoot = tmp.path("seed"), fetchRoot = tmp.path("fetch"), movedRoot = tmp.path("moved");
    // Files across piece boundaries; b.bin shares pieces with both neighbours (v1).
    const std::string a = content(40000, 1), b = content(30000, 2), c = content(20000, 3);
    ASSERT_TRUE(vy_create_folders(seedRoot.join("t/sub")));
    ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/a.bin"), a));
    ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/b.bin"), b));
    ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/sub/c.bin"), c));
    lt::file_storage fs;
    lt::add_files(fs, seedRoot.join("t").str());
    lt::create_torrent ct(fs, 16384, hybrid ? lt::create_flags_t{} : lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, seedRoot.str());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    auto info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    lt::file_index_t bIndex{-1};
    for (lt::file_index_t i : info->files().file_range())
      if (info->files().file_name(i) == "b.bin")
        bIndex = i;
    ASSERT_GE(static_cast<int>(bIndex), 0);

    auto seeder = local_session();
    lt::add_torrent_params sp;
    sp.ti = info;
    sp.save_path = seedRoot.str();
    sp.flags = lt::torrent_flags::seed_mode;
    lt::torrent_handle seed = seeder->add_torrent(sp);

    auto fetcher = local_session();
    lt::add_torrent_params fp;
    fp.ti = info;
    fp.save_path = fetchRoot.str();
    fp.file_priorities.assign(size_t(info->num_files()), lt::default_priority);
    fp.file_priorities[size_t(static_cast<int>(bIndex))] = lt::dont_download;
    lt::torrent_handle fetch = fetcher->add_torrent(fp);
    fetch.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder->listen_port()));
    std::string why;
    ASSERT_TRUE(wait_for<lt::torrent_finished_alert>(*fetcher, why)) << why;
    EXPECT_EQ(bytes_of(fetchRoot.join("t/a.bin")), a);
    EXPECT_EQ(bytes_of(fetchRoot.join("t/sub/c.bin")), c);
    // Left out: not on disk; the blocks of its shared pieces wait in the part file.
    EXPECT_FALSE(vy_exists(fetchRoot.join("t/b.bin")));
    std::ostringstream hash;
    hash << info->info_hashes().get_best();
    const VyPath part = fetchRoot.join("t/." + hash.str() + ".parts");
    if (!hybrid)
    {
      EXPECT_TRUE(vy_exists(part));
    }

    // Wanted now: what the part file held goes into the file, the rest is fetched.
    fetch.file_priority(bIndex, lt::default_priority);
    // The seed let go of a peer that wanted nothing more: asked for again.
    fetch.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder->listen_port()));
    ASSERT_TRUE(wait_for<lt::torrent_finished_alert>(*fetcher, why)) << why;
    EXPECT_EQ(bytes_of(fetchRoot.join("t/b.bin")), b);
    EXPECT_FALSE(vy_exists(part));

    lt::file_index_t cIndex{0};
    for (lt::file_index_t i : info->files().file_range())
      if (info->files().file_name(i) == "c.bin")
        cIndex = i;
    fetch.rename_file(cIndex, "t/other/c2.bin");
    ASSERT_TRUE(wait_for<lt::file_renamed_alert>(*fetcher, why)) << why;
    EXPECT_FALSE(vy_exists(fetchRoot.join("t/sub/c.bin")));
    EXPECT_EQ(bytes_of(fetchRoot.join("t/other/c2.bin")), c);

    fetch.move_storage(movedRoot.str());
    ASSERT_TRUE(wait_for<lt::storage_moved_alert>(*fetcher, why)) << why;
    EXPECT_EQ(bytes_of(movedRoot.join("t/a.bin")), a);
    EXPECT_EQ(bytes_of(movedRoot.join("t/b.bin")), b);
    EXPECT_EQ(bytes_of(movedRoot.join("t/other/c2.bin")), c);
    EXPECT_FALSE(vy_exists(fetchRoot.join("t/a.bin")));
    // The moved files are still served and checked where they are now.
    fetch.force_recheck();
    ASSERT_TRUE(wait_for<lt::torrent_checked_alert>(*fetcher, why)) << why;
    EXPECT_TRUE(fetch.status().is_seeding);

    fetcher->remove_torrent(fetch, lt::session_handle::delete_files);
    ASSERT_TRUE(wait_for<lt::torrent_deleted_alert>(*fetcher, why)) << why;
    EXPECT_FALSE(vy_exists(movedRoot.join("t/a.bin")));
    EXPECT_FALSE(vy_exists(movedRoot.join("t/other")));
    // The seed's own files were only read.
    EXPECT_EQ(bytes_of(seedRoot.join("t/b.bin")), b);
    seeder->remove_torrent(seed);
  }
}

// The session aborts the disk I/O before it stops its event loop and goes: completions the
// network thread has not taken by then are dropped by the abort, while what they hold of the
// library is still whole, not later with the event loop (a torrent freed that late reached
// into a session already gone).
TEST(VydDiskIo, TheAbortDropsCompletionsTheNetworkThreadDidNotTake)
{
  TempFolder tmp;
  lt::io_context ioc; // never run: no completion is delivered
  lt::settings_pack settings;
  lt::counters counters;
  std::unique_ptr<lt::disk_interface> disk = vyd_disk_io_constructor(ioc, settings, counters);
  lt::file_storage fs;
  fs.add_file("t/a.bin", 100);
  fs.set_piece_length(16384);
  fs.set_num_pieces(1);
  const lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
  // The parameters hold references: what they name lives as long as they do.
  const std::string savePath = tmp.path("game").str();
  const lt::storage_params params(fs, nullptr, savePath, lt::storage_mode_sparse, priorities, lt::sha1_hash());
  lt::storage_holder storage = disk->new_torrent(params, nullptr);
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  disk->async_release_files(lt::storage_index_t(storage), [held = std::move(held)] {});
  disk->abort(true);
  EXPECT_TRUE(watch.expired());
  storage.reset();
}

// A file ends where its entry does whatever was there before: one longer than its entry is
// cut when it is first written, an empty entry's file holding bytes is emptied, and one
// whose pieces resume data says are present (never written again) is cut when the files
// are checked, its data kept.
TEST(VydDiskIo, FilesEndAtTheirEntrysSize)
{
  TempFolder tmp;
  const VyPath seedRoot = tmp.path("seed");
  const std::string a = content(40000, 1), b = content(30000, 2);
  ASSERT_TRUE(vy_create_folders(seedRoot.join("t")));
  ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/a.bin"), a));
  ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/b.bin"), b));
  ASSERT_TRUE(vy_write_string_file(seedRoot.join("t/empty.bin"), ""));
  lt::file_storage fs;
  lt::add_files(fs, seedRoot.join("t").str());
  lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
  lt::set_piece_hashes(ct, seedRoot.str());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), ct.generate());
  auto info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
  ASSERT_EQ(info->num_files(), 3);

  auto seeder = local_session();
  lt::add_torrent_params sp;
  sp.ti = info;
  sp.save_path = seedRoot.str();
  sp.flags = lt::torrent_flags::seed_mode;
  lt::torrent_handle seed = seeder->add_torrent(sp);

  const std::string tail(100, 't');
  for (bool resumed : {false, true})
  {
    SCOPED_TRACE(resumed ? "every piece present by resume data" : "fetched");
    const VyPath root = tmp.path(resumed ? "resumed" : "fetched");
    ASSERT_TRUE(vy_create_folders(root.join("t")));
    // Fetched: other bytes than the game's, and more of them. Resumed: the game's bytes
    // with more after them.
    ASSERT_TRUE(vy_write_string_file(root.join("t/a.bin"), resumed ? a + tail : content(40100, 9)));
    ASSERT_TRUE(vy_write_string_file(root.join("t/empty.bin"), tail));
    if (resumed)
    {
      ASSERT_TRUE(vy_write_string_file(root.join("t/b.bin"), b));
    }
    auto fetcher = local_session();
    lt::add_torrent_params fp;
    fp.ti = info;
    fp.save_path = root.str();
    if (resumed)
    {
      fp.have_pieces.resize(info->num_pieces(), true);
      fp.verified_pieces = fp.have_pieces;
    }
    lt::torrent_handle fetch = fetcher->add_torrent(fp);
    std::string why;
    if (resumed)
    {
      ASSERT_TRUE(wait_for<lt::torrent_checked_alert>(*fetcher, why)) << why;
      EXPECT_TRUE(fetch.status().is_seeding);
    }
    else
    {
      fetch.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), seeder->listen_port()));
      ASSERT_TRUE(wait_for<lt::torrent_finished_alert>(*fetcher, why)) << why;
    }
    EXPECT_EQ(bytes_of(root.join("t/a.bin")), a);
    EXPECT_EQ(bytes_of(root.join("t/b.bin")), b);
    EXPECT_EQ(bytes_of(root.join("t/empty.bin")), "");
    fetcher->remove_torrent(fetch);
  }
  seeder->remove_torrent(seed);
}
