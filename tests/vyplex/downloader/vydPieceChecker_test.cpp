#include "resumeTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/oddFiles.h"
#include "vyplex/downloader/vydPieceChecker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{
// Every piece's answer, in order, as '1' and '0'.
std::string answers(VydPieceChecker &checker, int pieces)
{
  std::string s;
  for (int p = 0; p < pieces; ++p)
    s += checker.checkPiece(p) ? '1' : '0';
  return s;
}

struct LayoutCase
{
  const char *name;
  std::vector<CraftFile> files;
  int pieceLength;
  std::vector<std::pair<std::string, int64_t>> flips; // file, offset
  const char *expected;
};
} // namespace

// File layouts with pad files in every position a piece can meet them: the answers must
// follow the bytes, never what an earlier piece left in the buffer.
TEST(PieceChecker, AnswersFollowTheBytesForEveryLayout)
{
  const std::vector<LayoutCase> cases = {
    {"one file, short last piece", {{"a.bin", 40000}}, 16384, {}, "111"},
    {"one corrupted byte in the middle piece", {{"a.bin", 40000}}, 16384, {{"a.bin", 20000}}, "101"},
    {"last piece of a file followed by a pad file", {{"a.bin", 10000}, {".pad/6384", 6384, true}, {"b.bin", 20000}}, 16384,
      {}, "111"},
    {"corruption in the second file only", {{"a.bin", 10000}, {".pad/6384", 6384, true}, {"b.bin", 20000}}, 16384,
      {{"b.bin", 19999}}, "110"},
    {"two real files around a pad file in one piece", {{"a.bin", 10000}, {".pad/3000", 3000, true}, {"b.bin", 5000}}, 16384,
      {}, "11"},
    {"corruption after the pad in a three-slice piece",
      {{"a.bin", 10000}, {".pad/3000", 3000, true}, {"b.bin", 5000}}, 16384, {{"b.bin", 0}}, "01"},
    {"a piece made of a pad file alone", {{"a.bin", 16384}, {".pad/16384", 16384, true}, {"b.bin", 100}}, 16384, {}, "111"},
    {"a piece that starts with a pad file", {{"a.bin", 16384}, {".pad/1000", 1000, true}, {"b.bin", 20000}}, 16384, {},
      "111"},
    {"files smaller than a piece", {{"a", 3}, {"b", 5}, {"c/d", 7}}, 16384, {}, "1"},
  };
  for (const LayoutCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    CraftedTorrent t(c.files, c.pieceLength, temp.path("game"));
    for (const auto &[file, offset] : c.flips)
      flip_byte(temp.path("game/" + file), offset);
    VydPieceChecker checker(*t.info, temp.path("game"));
    EXPECT_EQ(answers(checker, t.info->num_pieces()), c.expected);
  }
}

TEST(PieceChecker, MissingShortAndUnsafeFilesAnswerFalse)
{
  TempFolder temp;
  const VyPath game = temp.path("game");
  CraftedTorrent t({{"a.bin", 20000}, {"b.bin", 30000}, {"c.bin", 20000}}, 16384, game);
  // pieces: 0 a | 1 a+b | 2 b | 3 b+c | 4 c (short)
  {
    VydPieceChecker checker(*t.info, game);
    EXPECT_EQ(answers(checker, 5), "11111");
  }
  {
    // b missing: every piece touching it fails, each open attempt logged.
    vy_delete_file(game.join("b.bin"));
    LogCapture log;
    VydPieceChecker checker(*t.info, game);
    EXPECT_EQ(answers(checker, 5), "10001");
    EXPECT_EQ(log.count("Couldn't open file " + game.join("b.bin").str() + ", error 2"), 3u);
  }
  {
    // b too short: the short read fails only the pieces past its end.
    vy_write_string_file(game.join("b.bin"), t.contents[1].substr(0, 29200));
    VydPieceChecker checker(*t.info, game);
    EXPECT_EQ(answers(checker, 5), "11101");
  }
  {
    // b a link to an identical file outside the folder: never read through.
    vy_write_string_file(temp.path("outside.bin"), t.contents[1]);
    vy_delete_file(game.join("b.bin"));
    std::filesystem::create_symlink(temp.str("outside.bin"), game.join("b.bin").str());
    VydPieceChecker checker(*t.info, game);
    EXPECT_EQ(answers(checker, 5), "10001");
  }
}

// A FIFO, socket or device where a game file belongs fails the pieces it holds at once:
// nothing waits for a FIFO's writer or reads a device, and the other files' pieces still
// verify.
TEST(PieceChecker, AFifoSocketOrDeviceInAFilesPlaceFailsItsPiecesAtOnce)
{
  for (OddFile kind : kOddFiles)
  {
    SCOPED_TRACE(odd_file_name(kind));
    TempFolder temp;
    const VyPath game = temp.path("game");
    CraftedTorrent t({{"a.bin", 20000}, {"b.bin", 30000}, {"c.bin", 20000}}, 16384, game);
    const VyPath b = game.join("b.bin");
    vy_delete_file(b);
    if (!make_odd_file(b, kind))
    {
      EXPECT_EQ(kind, OddFile::device) << std::strerror(errno);
      continue;
    }
    LogCapture log;
    VydPieceChecker checker(*t.info, game);
    std::string seen;
    EXPECT_TRUE(returns_promptly([&] { seen = answers(checker, 5); }, b));
    EXPECT_EQ(seen, "10001");
    EXPECT_TRUE(log.contains("Couldn't open file " + b.str() + ": not a regular file"));
  }
}

TEST(PieceChecker, IndexAtOrPastTheEndIsRefused)
{
  TempFolder temp;
  CraftedTorrent t({{"a.bin", 20000}}, 16384, temp.path("game"));
  LogCapture log;
  VydPieceChecker checker(*t.info, temp.path("game"));
  EXPECT_TRUE(checker.checkPiece(1));
  EXPECT_FALSE(checker.checkPiece(2)); // equal to the piece count
  EXPECT_FALSE(checker.checkPiece(-1));
  EXPECT_TRUE(log.contains("Wrong piece id 2"));
  EXPECT_TRUE(log.contains("Wrong piece id 4294967295"));
}

TEST(PieceChecker, KeepsTheFileOpenUntilClosed)
{
  TempFolder temp;
  const VyPath file = temp.path("game/a.bin");
  CraftedTorrent t({{"a.bin", 40000}}, 16384, temp.path("game"));
  VydPieceChecker checker(*t.info, temp.path("game"));
  ASSERT_TRUE(checker.checkPiece(0));
  // A new file at the same path: the open handle still reads the old one ...
  std::string changed = t.contents[0];
  changed[0] ^= 1;
  vy_delete_file(file);
  vy_write_string_file(file, changed);
  EXPECT_TRUE(checker.checkPiece(0));
  // ... until the checker is told to close it.
  checker.closeFile();
  EXPECT_FALSE(checker.checkPiece(0));
  EXPECT_TRUE(checker.checkPiece(1));
}

TEST(PieceChecker, ReadsTheProjectFolderWhateverTheTorrentCallsItsTopFolder)
{
  VydFixture fx;
  fx.name = "other_name";
  fx.padFiles = true;
  fx.files = {fixture_file("data/a.bin", 30000), fixture_file("b.bin", 5000)};
  InstalledGame game(fx, "MyGame");
  VydPieceChecker checker(*game.source.torrent, game.folder);
  EXPECT_EQ(answers(checker, game.source.torrent->num_pieces()), "111");
  EXPECT_EQ(checker.filePath(0).str(), "data/a.bin");
}
