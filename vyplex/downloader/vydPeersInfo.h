// VydPeersInfo: the owned peer list handed to the launcher (IVyplex2DownloaderPeers).
#pragma once

#include "vyplex/downloader/iVyplex2DownloaderPeers.h"
#include "vyplex/downloader/vydPeerRecord.h"

#include <vector>

class VydPeersInfo final : public IVyplex2DownloaderPeers
{
public:
  uint32_t size() const override { return uint32_t(records.size()); }
  const VydPeerRecord *get(uint32_t index) const override { return index < records.size() ? &records[index] : nullptr; }
  void release() override { delete this; }

  std::vector<VydPeerRecord> records;
};
