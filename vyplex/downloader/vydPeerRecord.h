// VydPeerRecord: one connection of a running download, a fixed-size plain record
// (zero-filled before it is set) whose layout is part of the interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace libtorrent
{
struct peer_info;
}

struct VydPeerRecord
{
  enum : int32_t
  {
    kindTcp = 0,
    kindUtp = 1,
    kindWebSeed = 2,
    kindHttpSeed = 3,
  };

  char address[32];
  uint32_t port;
  int32_t downloadRate;
  int32_t uploadRate;
  int64_t totalDownloaded;
  int64_t totalUploaded;
  // how the peer was learned
  uint8_t fromTracker;
  uint8_t fromDht;
  uint8_t fromPex;
  uint8_t fromLsd;
  uint8_t fromResumeData;
  // connection flags
  uint8_t choked;
  uint8_t remoteChoked;
  uint8_t localConnection;
  uint8_t queued;
  uint8_t connecting;
  uint8_t handshake;
  uint8_t onParole;
  uint8_t snubbed;
  uint8_t holePunched;
  uint8_t seed;
  int32_t failCount;
  char client[512];
  int32_t connectionKind;
  int32_t sendQuota;
  int32_t peakDownloadRate;
  int32_t roundTripTime;
};

// Fills the record (zeroed first) from the torrent library's view of a connection.
// Texts longer than their field are cut at a UTF-8 character boundary so that the
// field keeps its terminating zero.
void vyd_fill_peer_record(VydPeerRecord &record, const libtorrent::peer_info &info);
// Copies text into a field of `size` bytes as described above.
void vyd_copy_text_field(char *field, size_t size, const char *text, size_t length);
