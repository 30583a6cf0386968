// Host and port of web seed URLs (they come from the CDN configuration): any bytes end,
// and an accepted URL yields a non-empty host, a port of 1-65535 and a host that appears
// in the URL as it was given.
#include "vyplex/downloader/vydTorrentSeeds.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string url(reinterpret_cast<const char *>(data), size);
  std::string host;
  uint16_t port = 0;
  if (!VydTorrentSeeds::hostAndPort(url, host, port))
    return 0;
  if (host.empty() || port == 0 || url.find(host) == std::string::npos)
    std::abort();
  return 0;
}
