#include "localSessionSettings.h"
#include "resumeTestUtil.h"
#include "vyplex/downloader/vydWriteFile.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <gtest/gtest.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>

namespace
{
constexpr int kHangGuardSeconds = 30;

VydFixture game_fixture(bool pad)
{
  VydFixture fx;
  fx.pieceLength = 16384;
  fx.padFiles = pad;
  fx.files = {fixture_file("data/a.bin", 40000), fixture_file("data/b.bin", 30000), fixture_file("c.bin", 20000),
    fixture_file("d.bin", 9000)};
  return fx;
}

lt::entry decode(const std::vector<char> &bytes)
{
  lt::error_code ec;
  lt::bdecode_node n = lt::bdecode(bytes, ec);
  EXPECT_FALSE(ec) << ec.message();
  return lt::entry(n);
}

std::vector<int64_t> ints(const lt::entry &list)
{
  std::vector<int64_t> out;
  for (const lt::entry &e : list.list())
    out.push_back(e.integer());
  return out;
}

std::string pieces_key(const lt::entry &e)
{
  std::string s;
  for (char c : e["pieces"].string())
    s += char('0' + c);
  return s;
}

// A session on 127.0.0.1 with every network feature off: no peer ever comes.
std::unique_ptr<lt::session> local_session()
{
  lt::settings_pack pack = local_session_settings("127.0.0.1:0");
  pack.set_int(lt::settings_pack::alert_mask,
    int(lt::alert_category::status | lt::alert_category::storage | lt::alert_category::error));
  return std::make_unique<lt::session>(lt::session_params(pack));
}

struct Added
{
  lt::torrent_handle handle;
  bool rejected = false;
  bool checkedFiles = false; // the library went through a full check
  std::string error;
};

// Adds the torrent with the resume data and waits until its files are checked.
Added add_with_resume(lt::session &s, InstalledGame &game, const std::vector<char> &resume)
{
  Added r;
  lt::add_torrent_params p;
  p.ti = std::const_pointer_cast<lt::torrent_info>(game.source.torrent);
  p.save_path = game.folder.getParent().str();
  p.flags = lt::torrent_flags_t{}; // explicit: not paused, not auto-managed, nothing else
  if (!vyd_resume_params(resume, *game.source.torrent, p, r.error))
    return r;
  r.handle = s.add_torrent(std::move(p));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline)
  {
    s.wait_for_alert(std::chrono::milliseconds(200));
    std::vector<lt::alert *> alerts;
    s.pop_alerts(&alerts);
    for (lt::alert *a : alerts)
    {
      if (lt::alert_cast<lt::fastresume_rejected_alert>(a))
        r.rejected = true;
      if (auto *sc = lt::alert_cast<lt::state_changed_alert>(a))
        if (sc->state == lt::torrent_status::checking_files)
          r.checkedFiles = true;
      if (lt::alert_cast<lt::torrent_checked_alert>(a))
        done = true;
    }
  }
  EXPECT_TRUE(done) << "the torrent never finished checking";
  return r;
}

std::string library_pieces(const lt::torrent_handle &h)
{
  const lt::torrent_status st = h.status(lt::torrent_handle::query_pieces);
  std::string s;
  for (int i = 0; i < st.pieces.size(); ++i)
    s += st.pieces.get_bit(lt::piece_index_t(i)) ? '1' : '0';
  return s;
}
} // namespace

// The hand check on a game with a corrupted piece, a missing file that shares pieces
// with good ones (d's first piece is half c) and a file longer than the torrent says.
TEST(FastResume, HandCheckMarksExactlyTheVerifiedPieces)
{
  InstalledGame game(game_fixture(false));
  // offsets: a 0..40000, b 40000..70000, c 70000..90000, d 90000..99000
  // pieces:  0 a | 1 a | 2 a+b | 3 b | 4 b+c | 5 c | 6 d (short)
  flip_byte(game.file(1), 10000);          // b byte 50000: piece 3
  vy_delete_file(game.file(2));             // c missing: pieces 4 and 5
  vy_write_string_file(game.file(0), game.out.contents[0] + "tail"); // a too long
  LogCapture log;
  VydPieceSet pieces;
  std::vector<float> progress;
  game.source.progress = [&](float p) { progress.push_back(p); };
  ASSERT_TRUE(vyd_check_files(game.source, game.all(), pieces));
  EXPECT_EQ(piece_string(pieces), "1110001");
  EXPECT_EQ(vy_file_size(game.file(0)), 40000);
  EXPECT_TRUE(log.contains("Checking 4 of 4 files..."));
  EXPECT_TRUE(log.contains("Truncated file " + game.file(0).str() + " to size 40000"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0.0f);
  EXPECT_EQ(progress.back(), 100.0f);

  // Only b selected: the pieces of the others stay absent, b's good ones count.
  std::vector<uint8_t> onlyB = {0, 1, 0, 0};
  ASSERT_TRUE(vyd_check_files(game.source, onlyB, pieces));
  EXPECT_EQ(piece_string(pieces), "0010000");

  // Nothing selected: nothing is read, nothing is present.
  vy_delete_file(game.file(1));
  ASSERT_TRUE(vyd_check_files(game.source, {0, 0, 0, 0}, pieces));
  EXPECT_EQ(piece_string(pieces), "0000000");
  EXPECT_TRUE(log.contains("Checking 0 of 4 files..."));
  EXPECT_EQ(log.count("Couldn't open file " + game.file(1).str() + ", error 2"), 0u);
}

TEST(FastResume, HandCheckWithPadFilesAndOnEveryThreadCount)
{
  for (unsigned threads : {1u, 2u, 7u})
  {
    SCOPED_TRACE(threads);
    InstalledGame game(game_fixture(true));
    game.source.threads = threads;
    int first = 0, last = 0;
    game.piecesOf(1, first, last);
    flip_byte(game.file(1), 29999); // b's last byte: the piece before its pad file
    VydPieceSet pieces;
    ASSERT_TRUE(vyd_check_files(game.source, game.all(), pieces));
    std::string expected(size_t(game.source.torrent->num_pieces()), '1');
    expected[size_t(last)] = '0';
    EXPECT_EQ(piece_string(pieces), expected);
  }
}

TEST(FastResume, StopEndsTheHandCheck)
{
  InstalledGame game(game_fixture(false));
  VyEvent stop;
  game.source.stop = &stop;
  game.source.progress = [&](float) { stop.set(); };
  VydPieceSet pieces;
  EXPECT_FALSE(vyd_check_files(game.source, game.all(), pieces));
  std::vector<char> data;
  EXPECT_FALSE(vyd_make_resume_data(data, game.source, game.all(), pieces, {}));
}

TEST(FastResume, BuiltDictionaryDescribesFilesOnDisk)
{
  InstalledGame game(game_fixture(true), "MyGame");
  vy_delete_file(game.file(2));
  VydPieceSet pieces;
  ASSERT_TRUE(vyd_check_files(game.source, game.all(), pieces));
  std::vector<char> bytes;
  ASSERT_TRUE(vyd_make_resume_data(bytes, game.source, {1, 1, 1, 0}, pieces, {1000, 2000, 77}));
  const lt::entry e = decode(bytes);
  EXPECT_EQ(e["file-format"].string(), "libtorrent resume file");
  EXPECT_EQ(e["info-hash"].string(), std::string(game.out.infoHash.begin(), game.out.infoHash.end()));
  EXPECT_EQ(e["upload_rate_limit"].integer(), 1000);
  EXPECT_EQ(e["download_rate_limit"].integer(), 2000);
  EXPECT_EQ(e["max_connections"].integer(), 77);
  EXPECT_EQ(e["blocks per piece"].integer(), 1);
  const lt::file_storage &fs = game.source.files;
  const auto &mapped = e["mapped_files"].list();
  const auto &sizes = e["file sizes"].list();
  const std::vector<int64_t> prio = ints(e["file_priority"]);
  ASSERT_EQ(int(mapped.size()), fs.num_files());
  ASSERT_EQ(int(prio.size()), fs.num_files());
  for (int i = 0; i < fs.num_files(); ++i)
  {
    SCOPED_TRACE(i);
    const lt::file_index_t fi(i);
    EXPECT_EQ(mapped[size_t(i)].string().rfind("MyGame/", 0), 0u);
    if (fs.pad_file_at(fi))
    {
      EXPECT_EQ(prio[size_t(i)], 0);
      EXPECT_EQ(ints(sizes[size_t(i)]), (std::vector<int64_t>{fs.file_size(fi), fs.mtime(fi)}));
    }
  }
  const int a = game.torrentIndex(0), c = game.torrentIndex(2), d = game.torrentIndex(3);
  EXPECT_EQ(ints(sizes[size_t(a)]), (std::vector<int64_t>{40000, vy_file_mtime(game.file(0))}));
  EXPECT_EQ(ints(sizes[size_t(c)]), (std::vector<int64_t>{0, 0})); // missing
  EXPECT_EQ(prio[size_t(c)], 1);
  EXPECT_EQ(prio[size_t(d)], 0); // not selected
  std::string expected = piece_string(pieces);
  for (char &ch : expected)
    ch = ch == '1' ? '3' : '0';
  EXPECT_EQ(pieces_key(e), expected);
}

TEST(FastResume, BuilderFillsItsOwnPieceSetFromSizesOnDisk)
{
  struct Case
  {
    const char *name;
    std::vector<uint8_t> selection;
    int64_t cut;         // new size of c.bin (-1: deleted, 0: empty)
    const char *pieces;  // a 0-1 | a+b 2 | b 3 | b+c 4 | c+d 5 | d 6
  };
  const std::vector<Case> cases = {
    {"everything on disk", {1, 1, 1, 1}, 20000, "3333333"},
    {"nothing selected", {0, 0, 0, 0}, 20000, "0000000"},
    {"c missing", {1, 1, 1, 1}, -1, "3333003"},
    {"c empty", {1, 1, 1, 1}, 0, "3333003"},
    {"c cut to its first byte", {1, 1, 1, 1}, 1, "3333003"},
    {"c missing and not selected", {1, 1, 0, 1}, -1, "3333003"},
    {"c longer than the torrent says", {1, 1, 1, 1}, 50000, "3333333"},
    {"selection shorter than the file list", {1, 1}, 20000, "3333300"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    InstalledGame game(game_fixture(false));
    if (c.cut < 0)
      vy_delete_file(game.file(2));
    else
      vy_write_string_file(game.file(2), std::string(size_t(c.cut), 'x'));
    LogCapture log;
    lt::entry e;
    VydPieceSet own;
    ASSERT_TRUE(vyd_build_fast_resume(e, game.source, c.selection, own));
    EXPECT_EQ(pieces_key(e), c.pieces);
    if (c.selection.size() < 4)
    {
      EXPECT_TRUE(log.contains("Wrong torrent file index 2"));
    }
  }
}

TEST(FastResume, BlocksPerPieceFollowThePieceLength)
{
  for (auto [length, blocks] : std::vector<std::pair<int, int>>{{16384, 1}, {32768, 2}, {4 << 20, 256}})
  {
    VydFixture fx;
    fx.pieceLength = length;
    fx.hashPieces = false;
    fx.files = {fixture_file("a.bin", 100)};
    InstalledGame game(fx);
    lt::entry e;
    VydPieceSet pieces;
    ASSERT_TRUE(vyd_build_fast_resume(e, game.source, game.all(), pieces));
    EXPECT_EQ(e["blocks per piece"].integer(), blocks) << length;
  }
}

// The library takes the built data as it stands: it reports exactly the pieces marked
// present, without checking them again; a corrupted piece marked present counts as
// present and a good piece left out counts as absent.
TEST(FastResume, LibraryReportsExactlyTheMarkedPiecesWithoutRechecking)
{
  InstalledGame game(game_fixture(true), "MyGame");
  flip_byte(game.file(0), 100); // piece 0 corrupted
  VydPieceSet pieces;
  ASSERT_TRUE(vyd_check_files(game.source, game.all(), pieces));
  ASSERT_FALSE(pieces.get_bit(lt::piece_index_t(0)));
  ASSERT_TRUE(pieces.get_bit(lt::piece_index_t(1)));
  auto session = local_session();
  {
    std::vector<char> data;
    ASSERT_TRUE(vyd_make_resume_data(data, game.source, game.all(), pieces, {}));
    Added added = add_with_resume(*session, game, data);
    ASSERT_TRUE(added.handle.is_valid()) << added.error;
    EXPECT_FALSE(added.rejected);
    EXPECT_FALSE(added.checkedFiles);
    EXPECT_EQ(library_pieces(added.handle), piece_string(pieces));
    session->remove_torrent(added.handle);
  }
  {
    VydPieceSet marked = pieces;
    marked.set_bit(lt::piece_index_t(0));   // corrupted, marked present
    marked.clear_bit(lt::piece_index_t(1)); // good, left out
    std::vector<char> data;
    ASSERT_TRUE(vyd_make_resume_data(data, game.source, game.all(), marked, {}));
    // A removed torrent lingers until the library has let it go: wait for that.
    for (int i = 0; i < 100 && !session->get_torrents().empty(); ++i)
    {
      session->wait_for_alert(std::chrono::milliseconds(100));
      std::vector<lt::alert *> ignored;
      session->pop_alerts(&ignored);
    }
    Added added = add_with_resume(*session, game, data);
    ASSERT_TRUE(added.handle.is_valid()) << added.error;
    EXPECT_FALSE(added.rejected);
    EXPECT_FALSE(added.checkedFiles);
    EXPECT_EQ(library_pieces(added.handle), piece_string(marked));
  }
}

namespace
{
void write_resume(const InstalledGame &game, const lt::entry &e)
{
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), e);
  vy_write_file(vyd_resume_path(game.manifestPath), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

lt::entry built_resume(InstalledGame &game, const std::vector<uint8_t> &selection)
{
  lt::entry e;
  VydPieceSet pieces;
  vyd_build_fast_resume(e, game.source, selection, pieces);
  return e;
}
} // namespace

// The library's own resume data, saved from a running torrent, is written to the
// ".resume" file, read back for the project's save path and accepted again.
TEST(FastResume, LibraryResumeDataRoundTripsThroughTheResumeFile)
{
  InstalledGame game(game_fixture(true), "MyGame");
  flip_byte(game.file(2), 5);
  VydPieceSet pieces;
  ASSERT_TRUE(vyd_check_files(game.source, game.all(), pieces));
  std::vector<char> data;
  ASSERT_TRUE(vyd_make_resume_data(data, game.source, game.all(), pieces, {}));
  auto session = local_session();
  Added added = add_with_resume(*session, game, data);
  ASSERT_TRUE(added.handle.is_valid()) << added.error;

  added.handle.save_resume_data(lt::torrent_handle::save_info_dict);
  lt::add_torrent_params saved;
  bool got = false;
  for (int i = 0; i < kHangGuardSeconds * 5 && !got; ++i)
  {
    session->wait_for_alert(std::chrono::milliseconds(200));
    std::vector<lt::alert *> alerts;
    session->pop_alerts(&alerts);
    for (lt::alert *a : alerts)
      if (auto *r = lt::alert_cast<lt::save_resume_data_alert>(a))
      {
        saved = r->params;
        got = true;
      }
  }
  ASSERT_TRUE(got);
  session->remove_torrent(added.handle);
  saved.save_path = "/somewhere/else";
  LogCapture log;
  ASSERT_TRUE(vyd_write_resume_file(game.manifestPath, saved));
  EXPECT_TRUE(log.contains("Resume info has been saved into " + vyd_resume_path(game.manifestPath).str()));

  std::vector<char> back;
  ASSERT_TRUE(vyd_read_resume_file(back, game.manifestPath, game.source, game.all()));
  EXPECT_EQ(decode(back)["save_path"].string(), game.folder.getParent().str());
  lt::add_torrent_params p;
  std::string error;
  ASSERT_TRUE(vyd_resume_params(back, *game.source.torrent, p, error)) << error;
  std::string have;
  for (int i = 0; i < p.have_pieces.size(); ++i)
    have += p.have_pieces.get_bit(lt::piece_index_t(i)) ? '1' : '0';
  EXPECT_EQ(have, piece_string(pieces));

  // The selection changed since: the data is not used, and it says which file differs.
  std::vector<uint8_t> withoutC = game.all();
  withoutC[2] = 0;
  EXPECT_FALSE(vyd_read_resume_file(back, game.manifestPath, game.source, withoutC));
  EXPECT_TRUE(log.contains("File c.bin resume info priority mismatch (skip vs download in resume)"));

  vyd_remove_resume_file(game.manifestPath, true);
  EXPECT_FALSE(vy_exists(vyd_resume_path(game.manifestPath)));
  EXPECT_TRUE(log.contains("Obsolete resume info has been removed"));
}

TEST(FastResume, ResumeFileThatCannotBeUsedSendsTheStartToTheHandCheck)
{
  struct Case
  {
    const char *name;
    std::function<void(InstalledGame &)> prepare;
    const char *line;  // expected log line ("" none)
    bool fileStays;
  };
  const std::vector<Case> cases = {
    {"no file", [](InstalledGame &) {}, "", false},
    {"not bencode",
      [](InstalledGame &g) { vy_write_string_file(vyd_resume_path(g.manifestPath), "garbage"); },
      "Resume info rejected due to: ", false},
    {"data of another torrent",
      [](InstalledGame &g) {
        lt::entry e = built_resume(g, g.all());
        e["info-hash"] = std::string(20, 'x');
        write_resume(g, e);
      },
      "Resume info rejected due to: info-hash mismatch", false},
    {"lists of different lengths",
      [](InstalledGame &g) {
        lt::entry e = built_resume(g, g.all());
        e["mapped_files"].list().pop_back();
        write_resume(g, e);
      },
      "Wrong resume: file priority and path arrays size mismatch", true},
    {"a file wanted in the data but not now",
      [](InstalledGame &g) { write_resume(g, built_resume(g, {1, 1, 1, 1})); },
      "File d.bin resume info priority mismatch (skip vs download in resume)", true},
    {"the same, the path written in other letter case",
      [](InstalledGame &g) {
        lt::entry e = built_resume(g, {1, 1, 1, 1});
        e["mapped_files"].list()[3] = "game/D.BIN";
        write_resume(g, e);
      },
      "File d.bin resume info priority mismatch (skip vs download in resume)", true},
    {"a priority of the wrong type",
      [](InstalledGame &g) {
        lt::entry e = built_resume(g, g.all());
        e["file_priority"].list()[0] = "high";
        write_resume(g, e);
      },
      "LT error: ", true},
    {"unreadable",
      [](InstalledGame &g) { vy_create_folders(vyd_resume_path(g.manifestPath)); },
      "Couldn't load resume info from ", true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    InstalledGame game(game_fixture(false));
    c.prepare(game);
    LogCapture log;
    std::vector<char> out;
    EXPECT_FALSE(vyd_read_resume_file(out, game.manifestPath, game.source, {1, 1, 1, 0}));
    if (*c.line)
    {
      const auto lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(c.line, 0) == 0; }))
        << ::testing::PrintToString(lines);
    }
    else
    {
      EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(vy_exists(vyd_resume_path(game.manifestPath)), c.fileStays);
  }
}

// Data that matches the selection is used as it is; without "mapped_files" the
// priorities are compared in the torrent's file order.
TEST(FastResume, ResumeFileMatchingTheSelectionIsUsed)
{
  InstalledGame game(game_fixture(true));
  const std::vector<uint8_t> selection = {1, 0, 1, 1};
  lt::entry e = built_resume(game, selection);
  write_resume(game, e);
  std::vector<char> out;
  EXPECT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, selection));
  EXPECT_EQ(decode(out)["pieces"].string(), e["pieces"].string());

  e.dict().erase("mapped_files");
  write_resume(game, e);
  EXPECT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, selection));
  LogCapture log;
  EXPECT_FALSE(vyd_read_resume_file(out, game.manifestPath, game.source, game.all()));
  EXPECT_TRUE(log.contains("File data/b.bin resume info priority mismatch (download vs skip in resume)"));
}

// A file put in place from another install after the data was written counts only
// with the pieces that verify.
TEST(FastResume, CopiedFilesAreHashCheckedBeforeTheyCount)
{
  InstalledGame game(game_fixture(true));
  write_resume(game, built_resume(game, game.all())); // every piece present
  flip_byte(game.file(1), 20000);                     // the copy of b is bad in one piece
  int first = 0, last = 0;
  game.piecesOf(1, first, last);
  const int bad = static_cast<int>(
    game.source.files.map_file(lt::file_index_t(game.torrentIndex(1)), 20000, 1).piece);
  std::vector<char> out;
  ASSERT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, game.all(), {0, 1, 0, 0}));
  std::string expected(size_t(game.source.torrent->num_pieces()), '3');
  expected[size_t(bad)] = '0';
  EXPECT_EQ(pieces_key(decode(out)), expected);
  EXPECT_GE(bad, first);
  EXPECT_LE(bad, last);
}

// An update trusts the files it did not change; a file copied from another install is
// not one of them: its pieces count only when they verify.
TEST(FastResume, UpdateTrustsUnchangedFilesButChecksCopies)
{
  InstalledGame game(game_fixture(false));
  // pieces: a 0-1 | a+b 2 | b 3 | b+c 4 | c+d 5 | d 6
  flip_byte(game.file(0), 100);  // a unchanged by size and time: trusted as it stands
  flip_byte(game.file(2), 15000); // the copy of c is bad in piece 5
  const std::vector<uint8_t> fetchB = {0, 1, 0, 0}, copiedC = {0, 0, 1, 0};
  VydPieceSet pieces;
  ASSERT_TRUE(vyd_check_update_pieces(game.source, game.all(), fetchB, copiedC, pieces));
  EXPECT_EQ(piece_string(pieces), "1111101");
  // Taken as an unchanged file, the bad copy would have counted.
  ASSERT_TRUE(vyd_check_update_pieces(game.source, game.all(), fetchB, {}, pieces));
  EXPECT_EQ(piece_string(pieces), "1111111");
}

// A partly done piece claims blocks that were still being written; a file shorter than
// its torrent size (one a failed grow left empty) holds none of them, so such pieces are
// left out and fetched again, while the others keep their blocks.
TEST(FastResume, PartlyDonePiecesInAFileNotFullSizeAreLeftOut)
{
  InstalledGame game(game_fixture(false));
  // The data records the files as they are when it is written: this is about the
  // library's own claims alone.
  auto write_claims = [&] {
    lt::entry e = built_resume(game, game.all());
    lt::entry::list_type unfinished;
    for (int piece : {0, 2, 4, 5, 6})
    {
      lt::entry u;
      u["piece"] = piece;
      u["bitmask"] = std::string(1, '\xff');
      unfinished.push_back(u);
    }
    e["unfinished"] = unfinished;
    write_resume(game, e);
  };
  // c.bin (pieces 4 and 5, shared with b.bin and d.bin) could not grow: it is empty.
  ASSERT_TRUE(vy_write_string_file(game.file(2), ""));
  write_claims();
  auto kept_pieces = [&](const std::vector<uint8_t> &selection) {
    std::vector<char> out;
    EXPECT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, selection));
    std::vector<int64_t> pieces;
    const lt::entry decoded = decode(out);
    if (const lt::entry *list = decoded.find_key("unfinished"))
      for (const lt::entry &u : list->list())
        pieces.push_back(u["piece"].integer());
    return pieces;
  };
  LogCapture log;
  EXPECT_EQ(kept_pieces(game.all()), (std::vector<int64_t>{0, 2, 6}));
  EXPECT_TRUE(log.contains("Partly downloaded piece 4 left out of resume info: its file is not full size"));
  // A file of full size again keeps them all.
  ASSERT_TRUE(vy_write_string_file(game.file(2), std::string(20000, 'x')));
  write_claims();
  EXPECT_EQ(kept_pieces(game.all()), (std::vector<int64_t>{0, 2, 4, 5, 6}));
}

// The resume file records each file's size and time on disk when it is written; a file
// whose size or time differs when the data is read back (changed in between, by hand or by
// another program) has its claimed pieces checked again, and only those that verify count.
// The other files' pieces are taken as the data says.
TEST(FastResume, FilesChangedSinceTheDataWasWrittenAreCheckedAgain)
{
  struct Case
  {
    const char *name;
    std::function<void(const VyPath &)> change;
    int64_t badOffset; // a byte of data/b.bin whose piece no longer verifies
  } cases[] = {
    {"time differs",
      [](const VyPath &b) {
        const int64_t mtime = vy_file_mtime(b);
        flip_byte(b, 20000);
        vy_set_file_mtime(b, mtime + 100);
      },
      20000},
    {"size differs", [](const VyPath &b) { ASSERT_TRUE(vyd_truncate_file(b, 29000)); }, 29500},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    InstalledGame game(game_fixture(true));
    lt::add_torrent_params saved;
    saved.info_hashes = game.source.torrent->info_hashes();
    saved.have_pieces.resize(game.source.torrent->num_pieces(), true);
    saved.save_path = game.folder.getParent().str();
    ASSERT_TRUE(vyd_write_resume_file(game.manifestPath, saved, &game.source.files));
    c.change(game.file(1));
    LogCapture log;
    std::vector<char> out;
    ASSERT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, game.all()));
    EXPECT_TRUE(log.contains("File data/b.bin changed since its resume info was written: its pieces are checked again"));
    EXPECT_FALSE(log.contains("File data/a.bin changed since its resume info was written: its pieces are checked again"));
    const std::string pieces = pieces_key(decode(out));
    const int bad = static_cast<int>(
      game.source.files.map_file(lt::file_index_t(game.torrentIndex(1)), c.badOffset, 1).piece);
    ASSERT_LT(size_t(bad), pieces.size());
    EXPECT_EQ(pieces[size_t(bad)], '0') << pieces;
    int first = 0, last = 0;
    game.piecesOf(0, first, last);
    for (int p = first; p < last; ++p) // a's pieces before the one it may share with b
      EXPECT_NE(pieces[size_t(p)], '0') << pieces;
  }
}

// Data that gives a file no size and time (written before they were recorded, or edited
// since) says nothing of whether the pieces it claims are still there: such a file is
// checked again, so one changed in place since keeps only the pieces that verify. Files
// the data does give a size and time for are taken as it says.
TEST(FastResume, FilesTheDataGivesNoSizeAndTimeForAreCheckedAgain)
{
  const std::string everyFile = "Resume info holds no size and time of the files: their pieces are checked again";
  const std::string fileB = "File data/b.bin changed since its resume info was written: its pieces are checked again";
  struct Case
  {
    const char *name;
    std::function<void(lt::entry &)> edit;
    const std::string &line;
  } cases[] = {
    {"no record", [](lt::entry &e) { e.dict().erase("file sizes"); }, everyFile},
    {"a record of another length", [](lt::entry &e) { e["file sizes"].list().pop_back(); }, everyFile},
    {"a record that is not a list", [](lt::entry &e) { e["file sizes"] = "sizes"; }, everyFile},
    {"no pair for the file", [](lt::entry &e) { e["file sizes"].list()[1] = "30000"; }, fileB},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    InstalledGame game(game_fixture(false));
    lt::entry e = built_resume(game, game.all()); // every piece present
    c.edit(e);
    write_resume(game, e);
    // b.bin changed in place: its size and time are as they were.
    const int64_t mtime = vy_file_mtime(game.file(1));
    flip_byte(game.file(1), 20000);
    vy_set_file_mtime(game.file(1), mtime);
    LogCapture log;
    std::vector<char> out;
    ASSERT_TRUE(vyd_read_resume_file(out, game.manifestPath, game.source, game.all()));
    EXPECT_TRUE(log.contains(c.line)) << ::testing::PrintToString(log.lines());
    std::string expected(size_t(game.source.torrent->num_pieces()), '3');
    const int bad = static_cast<int>(game.source.files.map_file(lt::file_index_t(game.torrentIndex(1)), 20000, 1).piece);
    expected[size_t(bad)] = '0';
    EXPECT_EQ(pieces_key(decode(out)), expected);
  }
}
