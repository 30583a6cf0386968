// The peer list of a running download as the launcher sees it.
#pragma once

#include <cstdint>

struct VydPeerRecord;

class IVyplex2DownloaderPeers
{
public:
  virtual uint32_t size() const = 0;
  // Null when the index is not below size().
  virtual const VydPeerRecord *get(uint32_t index) const = 0;
  virtual void release() = 0;

protected:
  ~IVyplex2DownloaderPeers() = default;
};
