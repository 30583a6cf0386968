// Manifest reader on any bytes: it ends, a refusal says why, and whatever it accepts is
// safe to use: every path stays inside the game folder, no path is listed twice, every
// tag index names an entry, every pack name is one plain component, and the torrent
// library, reading the same bytes, stores every file under the name the entry gives.
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydTorrentPath.h"
#include "vyplex/downloader/vypManifest.h"

#include <libtorrent/torrent_info.hpp>

#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
// The torrent's files that are not padding, as the download maps them, against the
// entries (format 2 lists exactly those, in their order). The library's limits are its
// defaults: a fuzz input is small.
void check_library_names(const uint8_t *data, size_t size, const VypManifest &rec)
{
  lt::error_code ec;
  const lt::torrent_info torrent(lt::span<const char>(reinterpret_cast<const char *>(data), std::ptrdiff_t(size)), ec,
    lt::from_span);
  if (ec || !torrent.info_hashes().has_v1() ||
      std::memcmp(torrent.info_hashes().v1.data(), rec.infoHash.data(), rec.infoHash.size()) != 0)
    return;
  const lt::file_storage &files = torrent.orig_files();
  size_t k = 0;
  for (const lt::file_index_t i : files.file_range())
    if (!files.pad_file_at(i))
      ++k;
  if (k != rec.files.size())
    return; // a format 1 manifest, or one the library reads as a single file
  k = 0;
  for (const lt::file_index_t i : files.file_range())
  {
    if (files.pad_file_at(i))
      continue;
    const VypManifest::Entry &e = rec.files[k++];
    if (files.file_size(i) != e.size)
      return; // not the torrent's own list (format 1)
    if (!vy_equals_no_case(vyd_torrent_relative_path(files, i).str(), e.path.str()))
      std::abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = (vy_log_set_sink(nullptr), true);
  (void)quiet;
  VypManifest rec;
  if (!VypManifest::parse(data, size, rec, VypManifest::keepPieces | VypManifest::keepExtraKeys))
  {
    if (rec.error.empty())
      std::abort();
    return 0;
  }
  if (rec.infoHash.size() != 20 && !rec.infoHash.empty())
    std::abort();
  std::set<std::string, VyNoCaseLess> seen;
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
  if (rec.infoHash.size() == 20)
    check_library_names(data, size, rec);
  return 0;
}
