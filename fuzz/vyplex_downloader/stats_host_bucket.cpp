// Web seed URLs (from the CDN configuration) name the statsd buckets of the download
// statistics: whatever the bytes, the host's bucket segment holds only [A-Za-z0-9_-], one
// byte per byte of the host, and a minute of ticks with such a seed keeps the statistics
// sound. No prefix is given, so nothing is sent or logged.
#include "vyplex/downloader/vydDownloadStats.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string url(reinterpret_cast<const char *>(data), size);
  const std::string host = VydDownloadStats::hostOf(url);
  const std::string bucket = VydDownloadStats::bucketSegment(host);
  if (bucket.size() != host.size() ||
      bucket.find_first_not_of("-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz") != std::string::npos)
    std::abort();

  VydDownloadStats stats(nullptr, {}, "");
  VydTickRates rates;
  rates.downloading = true;
  rates.seeds = {{url, size}};
  rates.connectedSeeds = {url};
  for (uint32_t i = 0; i < VydDownloadStats::kReportTicks; ++i)
    stats.tick(rates);
  if (stats.hostHistories().size() != (host.empty() ? 0u : 1u))
    std::abort();
  return 0;
}
