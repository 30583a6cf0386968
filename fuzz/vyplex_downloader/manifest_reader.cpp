// Manifest reader on any bytes: it ends, and whatever it accepts is safe to use: every
// path stays inside the game folder, no path is listed twice, every tag index names an
// entry and every pack name is one plain component.
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vypManifest.h"

#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = (vy_log_set_sink(nullptr), true);
  (void)quiet;
  VypManifest rec;
  if (!VypManifest::parse(data, size, rec, VypManifest::keepPieces | VypManifest::keepExtraKeys))
    return 0;
  if (rec.infoHash.size() != 20 && !rec.infoHash.empty())
    std::abort();
  std::set<std::string, VydNoCaseLess> seen;
  for (const auto &e : rec.files)
  {
    if (!vyd_is_safe_relative(e.path.str()) || e.size <= 0 || e.size > kVydMaxFileLength)
      std::abort();
    if (!seen.insert(e.path.str()).second)
      std::abort();
  }
  for (const auto &[tag, list] : rec.tagFiles)
    for (uint64_t i : list)
      if (i >= rec.files.size())
        std::abort();
  for (const std::string &pack : rec.packs)
    if (!vyd_is_plain_component(pack))
      std::abort();
  if (rec.pieceLength < 0 || rec.pieceLength > kVydMaxPieceLength)
    std::abort();
  return 0;
}
