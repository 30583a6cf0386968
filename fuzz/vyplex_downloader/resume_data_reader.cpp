// Resume data read back from a project's ".resume" file, on any bytes, against a small
// torrent of four files (one of them a pad file): whatever is accepted encodes to data
// that decodes again and reads as the library's add parameters without fault.
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydFastResume.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdlib>

namespace
{
struct Fixture
{
  VypManifest manifest;
  VydResumeSource source;

  Fixture()
  {
    vy_log_set_sink(nullptr);
    lt::file_storage fs;
    fs.add_file("game/a.bin", 20000);
    fs.add_file("game/.pad/12768", 12768, lt::file_storage::flag_pad_file);
    fs.add_file("game/sub/b.bin", 30000);
    fs.add_file("game/c.bin", 5);
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
    for (int p = 0; p < ct.num_pieces(); ++p)
      ct.set_hash(lt::piece_index_t(p), lt::sha1_hash("01234567890123456789"));
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
    for (const char *p : {"a.bin", "sub/b.bin", "c.bin"})
    {
      VypManifest::Entry e;
      e.path = VyPath(p);
      e.size = 1;
      manifest.files.push_back(e);
    }
    // A folder that does not exist: the reader never needs the disk here.
    source.folder = VyPath("/nonexistent/velkrin_fuzz/game");
    source.files = vyd_map_torrent_files(*info, source.folder);
    source.torrent = info;
    source.manifest = &manifest;
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static Fixture fx;
  std::vector<char> out;
  const std::vector<uint8_t> selection = {1, 0, 1};
  if (vyd_check_resume_data(out, data, size, fx.source, selection) != VydResumeVerdict::usable)
    return 0;
  lt::error_code ec;
  lt::bdecode_node n = lt::bdecode(out, ec);
  if (ec)
    std::abort();
  lt::add_torrent_params p;
  std::string error;
  vyd_resume_params(out, *fx.source.torrent, p, error);
  return 0;
}
