#include "vyplex/downloader/vydPackPieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Six files in 100-byte pieces: a 250, b 0 (no pieces), c 50, d 100, e 300, f 10.
// a: pieces 0-2, c: 2, d: 3, e: 4-6, f: 7.
lt::file_storage six_files()
{
  lt::file_storage fs;
  fs.set_piece_length(100);
  for (const auto &[name, size] : std::vector<std::pair<std::string, int64_t>>{
         {"a", 250}, {"b", 0}, {"c", 50}, {"d", 100}, {"e", 300}, {"f", 10}})
    fs.add_file("game/" + name, size);
  fs.set_num_pieces(int((fs.total_size() + 99) / 100));
  return fs;
}

lt::typed_bitfield<lt::piece_index_t> pieces(const std::string &have)
{
  lt::typed_bitfield<lt::piece_index_t> out(int(have.size()), false);
  for (size_t i = 0; i < have.size(); ++i)
    if (have[i] == '1')
      out.set_bit(lt::piece_index_t(int(i)));
  return out;
}
} // namespace

TEST(VydPackPieces, APackIsDoneOnceEveryPieceOfItsFilesIsPresentWhateverTheOrderTheyCame)
{
  // Each case: the pack's files, then the present pieces after each step and whether
  // the pack is done then. The pieces only grow, as in a download.
  struct Case
  {
    std::vector<int> files;
    std::vector<std::pair<std::string, bool>> steps;
  };
  const lt::file_storage fs = six_files();
  const std::vector<Case> cases = {
    // Files out of order, sharing a piece: pieces 0-3.
    {{3, 0, 2}, {{"00000000", false}, {"11010000", false}, {"11110000", true}, {"11111111", true}}},
    // A gap between the files (a, then f): piece 7 before the ones in between.
    {{5, 0}, {{"00000001", false}, {"11000001", false}, {"11100001", true}}},
    // The cursor never passes a missing piece: a later present piece does not count.
    {{4}, {{"00001011", false}, {"00001111", true}}},
    // Only a file without pieces, or no file: done at once.
    {{1}, {{"00000000", true}}},
    {{}, {{"", true}}},
    // A present list shorter than the torrent counts the rest as missing.
    {{5}, {{"111", false}, {"11111111", true}}},
  };
  for (size_t c = 0; c < cases.size(); ++c)
  {
    VydPackPieces packs;
    EXPECT_FALSE(packs.known("hd"));
    EXPECT_FALSE(packs.complete("hd", pieces("11111111"))) << c;
    packs.addPack("hd", fs, cases[c].files);
    EXPECT_TRUE(packs.known("HD")) << c;
    for (const auto &[have, done] : cases[c].steps)
      EXPECT_EQ(packs.complete("hd", pieces(have)), done) << c << " " << have;
  }
}
