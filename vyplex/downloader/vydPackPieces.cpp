/*
 * addPack turns a pack's torrent files into sorted, merged piece ranges with a cursor at the first
 * piece. complete walks from that cursor against the have bitfield and leaves it at the first
 * missing piece.
 */
#include "vyplex/downloader/vydPackPieces.h"

#include "vyplex/downloader/vydFastResume.h"

#include <algorithm>

void VydPackPieces::addPack(const std::string &pack, const lt::file_storage &files, const std::vector<int> &torrentFiles)
{
  std::vector<std::pair<int, int>> ranges;
  ranges.reserve(torrentFiles.size());
  for (int f : torrentFiles)
  {
    int first = 0, last = 0;
    // Indices outside the storage and files for which vyd_file_pieces reports no pieces are
    // skipped.
    if (f >= 0 && f < files.num_files() && vyd_file_pieces(files, f, files.file_size(lt::file_index_t(f)), first, last))
      ranges.emplace_back(first, last);
  }
  std::sort(ranges.begin(), ranges.end());
  Pack &p = packs[pack];
  // Adding a pack again resets its cursor.
  p = Pack();
  for (const auto &r : ranges)
  {
    // Ranges that touch or overlap merge: (0,3),(4,6),(9,9) becomes (0,6),(9,9).
    if (!p.ranges.empty() && r.first <= p.ranges.back().second + 1)
      p.ranges.back().second = std::max(p.ranges.back().second, r.second);
    else
      p.ranges.push_back(r);
  }
  if (!p.ranges.empty())
    p.piece = p.ranges.front().first;
}

bool VydPackPieces::complete(const std::string &pack, const lt::typed_bitfield<lt::piece_index_t> &have)
{
  auto it = packs.find(pack);
  if (it == packs.end())
    return false;
  Pack &p = it->second;
  while (p.range < p.ranges.size())
  {
    const auto &[first, last] = p.ranges[p.range];
    // When moving on to the next range, the piece jumps up to that range's first piece.
    p.piece = std::max(p.piece, first);
    for (; p.piece <= last; ++p.piece)
      if (p.piece >= have.size() || !have[lt::piece_index_t(p.piece)])
        return false;
    ++p.range;
  }
  return true;
}
