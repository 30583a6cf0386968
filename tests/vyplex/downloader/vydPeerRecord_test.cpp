/*
 * Tests the flat peer records that are built from the torrent library's peer_info and handed out
 * through a list interface. Text goes into fixed char fields, cut to fit with a terminator and
 * never splitting a multi-byte UTF-8 character. Source, state and connection flags become separate
 * integer fields. The list answers by index and is freed through release.
 */
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/downloader/vydPeersInfo.h"

#include <gtest/gtest.h>

#include <libtorrent/address.hpp>
#include <libtorrent/peer_info.hpp>

#include <cstring>
#include <type_traits>

// The record must stay copyable byte for byte, and the status struct must keep a plain layout.
static_assert(std::is_trivially_copyable_v<VydPeerRecord>);
static_assert(std::is_standard_layout_v<VydNetStatus>);

TEST(VydPeerRecord, TextsAreCutToTheirFieldsWithATerminator)
{
  char field[8];
  vyd_copy_text_field(field, sizeof field, "short", 5);
  EXPECT_STREQ(field, "short");
  // An 8-byte field holds at most 7 characters plus the terminator, so the 8-character input loses
  // its last one.
  vyd_copy_text_field(field, sizeof field, "exactly7", 8);
  EXPECT_STREQ(field, "exactly");
  // "ab" then three two-byte characters: the cut never splits one.
  const char *utf8 = "ab\xc3\xa9\xc3\xa9\xc3\xa9";
  // The input is 8 bytes: "ab" is 2 and each two-byte character adds 2. Seven bytes of room would
  // split the third character, so only 6 bytes are kept.
  vyd_copy_text_field(field, sizeof field, utf8, std::strlen(utf8));
  EXPECT_STREQ(field, "ab\xc3\xa9\xc3\xa9");
}

TEST(VydPeerRecord, FilledFromTheTorrentLibrarysPeerInfo)
{
  lt::peer_info info{};
  info.ip = lt::tcp::endpoint(boost::asio::ip::make_address("fe80::1:2:3:4:5"), 6881);
  info.payload_down_speed = 1000;
  info.payload_up_speed = 20;
  info.total_download = int64_t(1) << 40;
  info.total_upload = 7;
  info.source = lt::peer_info::tracker | lt::peer_info::resume_data;
  info.flags = lt::peer_info::choked | lt::peer_info::seed | lt::peer_info::utp_socket | lt::peer_info::snubbed;
  info.failcount = 3;
  info.client = std::string(600, 'c');
  info.connection_type = lt::peer_info::standard_bittorrent;
  info.send_quota = 11;
  info.download_rate_peak = 12;
  info.rtt = 13;

  VydPeerRecord r;
  // The 0x7f fill shows that every checked field, including the zero flags, is written by the fill
  // and not left over.
  std::memset(&r, 0x7f, sizeof r);
  vyd_fill_peer_record(r, info);
  EXPECT_STREQ(r.address, "fe80::1:2:3:4:5");
  EXPECT_EQ(r.port, 6881u);
  EXPECT_EQ(r.downloadRate, 1000);
  EXPECT_EQ(r.uploadRate, 20);
  EXPECT_EQ(r.totalDownloaded, int64_t(1) << 40);
  EXPECT_EQ(r.fromTracker, 1);
  EXPECT_EQ(r.fromDht, 0);
  EXPECT_EQ(r.fromResumeData, 1);
  EXPECT_EQ(r.choked, 1);
  EXPECT_EQ(r.remoteChoked, 0);
  EXPECT_EQ(r.seed, 1);
  EXPECT_EQ(r.snubbed, 1);
  EXPECT_EQ(r.connecting, 0);
  EXPECT_EQ(r.failCount, 3);
  EXPECT_EQ(std::strlen(r.client), sizeof r.client - 1);
  // standard_bittorrent together with the utp_socket flag gives the uTP kind.
  EXPECT_EQ(r.connectionKind, VydPeerRecord::kindUtp);
  EXPECT_EQ(r.sendQuota, 11);
  EXPECT_EQ(r.peakDownloadRate, 12);
  EXPECT_EQ(r.roundTripTime, 13);

  // Connection kinds are bit flags in the torrent library; web seeds win over uTP.
  struct Case
  {
    lt::connection_type_t type;
    lt::peer_flags_t flags;
    int32_t kind;
  };
  for (Case c : {Case{lt::peer_info::standard_bittorrent, {}, VydPeerRecord::kindTcp},
         Case{lt::peer_info::web_seed, lt::peer_info::utp_socket, VydPeerRecord::kindWebSeed},
         Case{lt::peer_info::http_seed, {}, VydPeerRecord::kindHttpSeed}})
  {
    info.connection_type = c.type;
    info.flags = c.flags;
    vyd_fill_peer_record(r, info);
    EXPECT_EQ(r.connectionKind, c.kind);
  }
}

TEST(VydPeersInfo, IndexedAccessAndEmptyList)
{
  // Created with new and freed with release through the interface, not with delete.
  auto *peers = new VydPeersInfo();
  IVyplex2DownloaderPeers *list = peers;
  EXPECT_EQ(list->size(), 0u);
  // An index at or past the size returns nullptr.
  EXPECT_EQ(list->get(0), nullptr);
  peers->records.resize(2);
  peers->records[1].port = 99;
  EXPECT_EQ(list->get(1)->port, 99u);
  EXPECT_EQ(list->get(2), nullptr);
  list->release();
}
