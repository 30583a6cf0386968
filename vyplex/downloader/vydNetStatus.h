// The network status of a running download, copied whole to the launcher. A plain
// fixed-layout record: its field order and widths are part of the interface.
#pragma once

#include <cstdint>

struct VydNetStatus
{
  float progress = 0;
  bool paused = false;
  int64_t totalSize = 0;
  int64_t remaining = 0;
  int64_t wanted = 0;
  int64_t downloaded = 0;
  int64_t uploaded = 0;
  int32_t peers = 0;
  int32_t p2pPeers = 0;
  int32_t httpSeeds = 0;
  int64_t uploadRate = 0;
  int64_t p2pRate = 0;
  int64_t httpRate = 0;
  int64_t eta = -1;
  int64_t activeTime = 0;
  int64_t finishedTime = 0;
  int64_t seedingTime = 0;
  // The last reason a web seed or peer gave for failing, "<web seed URL or peer address>:
  // <reason>", cut to fit; empty while none has failed.
  char sourceError[256] = {};
};
