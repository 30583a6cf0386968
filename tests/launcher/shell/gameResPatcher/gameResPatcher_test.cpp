/*
 * Tests patch_update_game_resources end to end in temporary game folders. install writes the old
 * packs and an image of their header copies as the cache image; run then patches toward a new
 * image, and the packs on disk are compared with grp_fixture::expected_patched, which marks which
 * items must come from local data. UpdateScenario supplies a game in which items move, grow,
 * change or appear, and TestProgress counts polls and can cancel or skip packs. A rename
 * replacement lets a test make one replacement fail. Other tests cover dry runs, cancelling at
 * every poll, missing or bad images, images read from a file, patch folders, hostile packs and
 * unsafe pack names.
 */
#include "launcher/shell/gameResPatcher/gameResPatcher.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/shell/gameResPatcher/resPackList.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/logCapture.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "tests/support/grpFixture.h"

namespace fs = std::filesystem;
using grp_fixture::Pack;

// The test can make renames onto one path fail, as a full or failing disk would.
static std::string fail_rename_to;
// With C linkage this definition takes the place of the C library's rename in the test binary, so
// the patcher's renames pass through it.
extern "C" int rename(const char *from, const char *to) noexcept
{
  using RenameFn = int (*)(const char *, const char *);
  // RTLD_NEXT finds the next definition after this one, the library's own, looked up once on the
  // first call.
  static RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
  // Only the destination is compared; the failure leaves both files untouched and sets no errno.
  if (!fail_rename_to.empty() && fail_rename_to == to)
    return -1;
  return real(from, to);
}

namespace
{
std::string read_file(const fs::path &p)
{
  std::ifstream f(p, std::ios::binary);
  // Reads the whole file; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void write_file(const fs::path &p, const std::string &bytes)
{
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}
// Equal byte strings, or where they first differ (pack files are too long to print).
::testing::AssertionResult same_bytes(const std::string &a, const std::string &b)
{
  if (a == b)
    return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    i++;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i;
}

// Each byte is c + ((i * 7 + salt) % 13), so the content varies with position: for 'a', bytes 0, 1
// and 2 are 'a', 'h' and 'b'. Equal c and salt give equal prefixes for any length.
std::string bytes_of(char c, size_t n, int salt = 0)
{
  std::string s(n, c);
  for (size_t i = 0; i < n; i++)
    s[i] = char(c + (i * 7 + size_t(salt)) % 13);
  return s;
}

struct TestProgress : IGameResPatchProgressBar
{
  int cancelAt = -1; // the poll that answers "cancelled" (and every later one)
  int polls = 0;
  std::vector<int> stages;
  std::vector<int> progress;
  std::function<bool(const char *)> skip;
  std::function<void()> onPoll;

  void setStage(int s) override { stages.push_back(s); }
  void setProgress(int p) override { progress.push_back(p); }
  bool isCancelled() override
  {
    if (onPoll)
      onPoll();
    // Polls are counted only while cancelAt is positive; with cancelAt 3, polls 1 and 2 answer
    // false and poll 3 and later answer true.
    return ++polls >= cancelAt && cancelAt > 0;
  }
  // Without a skip function no pack is skipped.
  bool isPackSkipped(const char *p) override { return skip && skip(p); }
};

struct NamedPack
{
  std::string name;
  bool texture;
  Pack pack;
};

class GameResPatcherTest : public ::testing::Test
{
protected:
  fs::path root;
  std::unique_ptr<LogCapture> log = std::make_unique<LogCapture>();

  void restartLog()
  {
    // The old capture is destroyed before the new one starts, so the new text begins empty.
    log.reset();
    log = std::make_unique<LogCapture>();
  }

  void SetUp() override
  {
    // As the launcher sets the configuration store at start-up: errors are logged, not fatal.
    blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
    // mkdtemp replaces the X's in place, giving each test its own folder, which TearDown removes.
    char templ[] = "/tmp/velkrin_grp_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root = templ;
  }
  void TearDown() override
  {
    // The injected failure is cleared so that it cannot reach the next test.
    fail_rename_to.clear();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static std::vector<grp_fixture::ListedPack> listed(const std::vector<NamedPack> &packs)
  {
    std::vector<grp_fixture::ListedPack> l;
    for (const NamedPack &p : packs)
      l.push_back({p.name, p.texture, p.pack.headCopy()});
    return l;
  }
  // An installed game: the packs in root/<folder>/ and the image of their headers as cache image.
  void install(const fs::path &game, const std::vector<NamedPack> &packs, const std::string &folder = "res")
  {
    for (const NamedPack &p : packs)
      write_file(game / folder / p.name, p.pack.bytes);
    // Entries get the "res/" prefix only for the default folder; any other folder's image names
    // the packs bare.
    std::vector<uint8_t> img = grp_fixture::make_pack_image(listed(packs), folder == "res" ? "res/" : "");
    write_file(game / folder / "grp_hdr.vromfs.bin", std::string(img.begin(), img.end()));
  }
  static std::vector<uint8_t> image(const std::vector<NamedPack> &packs, const std::string &folder = "res")
  {
    return grp_fixture::make_pack_image(listed(packs), folder == "res" ? "res/" : "");
  }
  static int run(const fs::path &game, const std::vector<uint8_t> &img, IGameResPatchProgressBar *pb = nullptr, bool dry = false,
    const std::string &folder = "res")
  {
    // The image is passed as a pointer and int size, followed by the dry flag, the cache image
    // name and the pack list name.
    return patch_update_game_resources(game.c_str(), img.data(), int(img.size()), folder.c_str(), pb, dry, "grp_hdr.vromfs.bin",
      "resPacks.blk");
  }
  // Every file under a folder with its bytes.
  static std::map<std::string, std::string> snapshot(const fs::path &dir)
  {
    std::map<std::string, std::string> m;
    for (const auto &e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file())
        m[e.path().lexically_relative(dir).string()] = read_file(e.path());
    return m;
  }
  bool logged(const std::string &text) { return log->text().find(text) != std::string::npos; }
};

// The game of most tests: one texture pack and three resource packs before and after an update.
struct UpdateScenario
{
  std::vector<NamedPack> oldPacks, newPacks;
  // Indexed like newPacks and each pack's items; expected() and expectedPercent() read it, and
  // tests edit it where their damage removes a source.
  std::vector<std::vector<bool>> reused; // per new pack, per item: expected from local data
  std::string grownTexture;              // expected bytes of the "grass" range after patching

  UpdateScenario()
  {
    using grp_fixture::Resource;
    using grp_fixture::Texture;
    const std::string r1 = bytes_of('a', 1000), r2 = bytes_of('b', 2000), r3 = bytes_of('c', 500), r4 = bytes_of('d', 700),
                      r5 = bytes_of('e', 300);
    const std::string grass = bytes_of('g', 300), rock = bytes_of('r', 200), sky = bytes_of('s', 500), bark = bytes_of('t', 100);
    oldPacks = {
      {"tex.dxp.bin", true,
        grp_fixture::make_dxp_pack({{"grass", 1, 64, 64, grass}, {"rock?Ac", 2, 32, 32, rock}, {"sky", 1, 128, 128, sky},
          {"tree_bark", 3, 16, 16, bark}})},
      {"a.grp", false, grp_fixture::make_grp_pack({{"r1", r1}, {"r2", r2}, {"r3", r3}, {"", bytes_of('x', 100)}})},
      {"b.grp", false, grp_fixture::make_grp_pack({{"r4", r4}, {"r5", r5}})},
    };
    // grass grew (same format and size), rock lost its options, sky changed format, tree is new
    // (the old "tree_bark" only begins with its name).
    newPacks = {
      {"tex.dxp.bin", true,
        grp_fixture::make_dxp_pack({{"grass", 1, 64, 64, grass + bytes_of('G', 50)}, {"rock", 2, 32, 32, rock},
          {"sky", 5, 128, 128, sky}, {"tree", 3, 16, 16, bytes_of('T', 100)}})},
      // r4 moved here from b.grp; r3 changed size; r6 is new.
      {"a.grp", false, grp_fixture::make_grp_pack({{"r1", r1}, {"r4", r4}, {"r3", bytes_of('C', 600)}, {"r6", bytes_of('f', 64)}})},
      // A new pack, not on disk yet: r5 still lies in the old b.grp.
      {"c.grp", false, grp_fixture::make_grp_pack({{"r5", r5}, {"r7", bytes_of('h', 90)}})},
      // r2 left a.grp, which was rebuilt before: no source is left for it.
      {"b.grp", false, grp_fixture::make_grp_pack({{"r5", r5}, {"r2", r2}})},
    };
    // tex: grass and rock (matched by base name) are reused, while sky (new format) and tree are
    // not. a.grp: r1 stays, r4 comes from old b.grp, and r3 (resized) and r6 do not. c.grp: r5
    // from old b.grp. b.grp: r5, but not r2, because a.grp is rebuilt earlier in this order.
    reused = {{true, true, false, false}, {true, true, false, false}, {true, false}, {true, false}};
    // The reused grass range keeps the old 300 bytes, and the 50 new bytes are expected as zeros.
    grownTexture = grass + std::string(50, '\0');
  }

  std::string expected(size_t i) const
  {
    std::string e = grp_fixture::expected_patched(newPacks[i].pack, reused[i]);
    // Only when grass is reused does its range hold the old bytes plus zeros rather than what
    // expected_patched gives.
    if (i == 0 && reused[0][0])
    {
      const auto &g = newPacks[0].pack.items[0];
      e.replace(g.ofs, g.size, grownTexture);
    }
    return e;
  }
  // The result the run must return: head copies and reused items over the new packs' sizes.
  int expectedPercent() const
  {
    int64_t total = 0, local = 0;
    for (size_t i = 0; i < newPacks.size(); i++)
    {
      const Pack &p = newPacks[i].pack;
      total += int64_t(p.bytes.size());
      local += int64_t(p.headCopySize);
      for (size_t j = 0; j < p.items.size(); j++)
        if (reused[i][j])
          local += p.items[j].span;
    }
    // Integer division truncates: 730 local bytes out of 1000 gives 73.
    return int(local * 100 / total);
  }
};

TEST_F(GameResPatcherTest, RebuildsChangedPacksFromLocalDataAndReplacesTheCacheImage)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  std::vector<uint8_t> img = image(s.newPacks);
  TestProgress pb;
  const int result = run(root, img, &pb);

  EXPECT_EQ(result, s.expectedPercent());
  for (size_t i = 0; i < s.newPacks.size(); i++)
  {
    SCOPED_TRACE(s.newPacks[i].name);
    EXPECT_TRUE(same_bytes(read_file(root / "res" / s.newPacks[i].name), s.expected(i)));
    // No "<name>.1" file may be left beside a pack once the run ends.
    EXPECT_FALSE(fs::exists(root / "res" / (s.newPacks[i].name + ".1")));
  }
  EXPECT_TRUE(same_bytes(read_file(root / "res/grp_hdr.vromfs.bin"), std::string(img.begin(), img.end())));
  EXPECT_TRUE(logged("moved res: r4  sz=700"));
  EXPECT_TRUE(logged("new res: r2  sz=2000")) << "a.grp left the old list once rebuilt";
  EXPECT_TRUE(logged("new tex: tree  sz=100")) << "an old texture that only begins with the name is another texture";
  EXPECT_TRUE(logged("FILES UPDATED"));
  // The four stages are reported once each, in order, and progress stays within 0 to 1000.
  EXPECT_EQ(pb.stages, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_FALSE(pb.progress.empty());
  for (int p : pb.progress)
    EXPECT_TRUE(p >= 0 && p <= 1000) << p;

  // A second run finds every pack identical and downloads nothing more.
  restartLog();
  // With every pack already identical, all bytes count as local, so the result is 100.
  EXPECT_EQ(run(root, img), 100);
  EXPECT_TRUE(logged("skipping identical"));
  for (size_t i = 0; i < s.newPacks.size(); i++)
    EXPECT_TRUE(same_bytes(read_file(root / "res" / s.newPacks[i].name), s.expected(i)));
}

TEST_F(GameResPatcherTest, DryRunGivesTheRealRunsStatisticsAndTouchesNoFile)
{
  UpdateScenario s;
  const fs::path dry = root / "dry", real = root / "real";
  // Two identical installs: one for the dry run, one for the real run that it is compared with.
  install(dry, s.oldPacks);
  install(real, s.oldPacks);
  // This file sits beside b.grp, which the update changes, and must survive the dry run.
  write_file(dry / "res/b.grp.1", "left over"); // beside a pack that is not identical: stays
  std::vector<uint8_t> img = image(s.newPacks);
  auto before = snapshot(dry);

  const int dryResult = run(dry, img, nullptr, true);
  std::string dryLog = log->text();
  restartLog();
  const int realResult = run(real, img);
  std::string realLog = log->text();

  EXPECT_EQ(dryResult, realResult);
  EXPECT_EQ(dryResult, s.expectedPercent());
  auto results = [](const std::string &text) {
    // Cuts the log from the results heading to the end of the line holding "Download"; with no
    // heading it returns empty, which the ASSERT below catches.
    size_t at = text.find("patch_update_game_resources results:");
    size_t end = text.find("Download", at);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', end) - at);
  };
  ASSERT_FALSE(results(dryLog).empty());
  EXPECT_EQ(results(dryLog), results(realLog));
  EXPECT_NE(dryLog.find("NO DATA CHANGED"), std::string::npos);
  EXPECT_EQ(snapshot(dry), before);
}

TEST_F(GameResPatcherTest, CancellingAnywhereLeavesEveryPackOldOrNew)
{
  UpdateScenario s;
  std::vector<uint8_t> img = image(s.newPacks);
  TestProgress counting;
  install(root / "full", s.oldPacks);
  // A full run first counts the polls, so that the loop can cancel at each one of them.
  ASSERT_EQ(run(root / "full", img, &counting), s.expectedPercent());
  ASSERT_GT(counting.polls, 20);

  // For each poll k, a fresh install is cancelled at poll k; the run must return -1, and each pack
  // must hold either its old or its expected new bytes, with no ".1" file and the cache image
  // unchanged.
  for (int k = 1; k <= counting.polls; k++)
  {
    SCOPED_TRACE("cancelled at poll " + std::to_string(k));
    const fs::path game = root / std::string("c").append(std::to_string(k));
    install(game, s.oldPacks);
    const std::string cacheBefore = read_file(game / "res/grp_hdr.vromfs.bin");
    TestProgress pb;
    pb.cancelAt = k;
    ASSERT_EQ(run(game, img, &pb), -1);
    for (size_t i = 0; i < s.newPacks.size(); i++)
    {
      const std::string &name = s.newPacks[i].name;
      const fs::path p = game / "res" / name;
      auto old = std::find_if(s.oldPacks.begin(), s.oldPacks.end(), [&](const NamedPack &o) { return o.name == name; });
      if (!fs::exists(p))
        EXPECT_EQ(old, s.oldPacks.end()) << name << " was lost";
      else
      {
        const std::string now = read_file(p);
        EXPECT_TRUE(now == s.expected(i) || (old != s.oldPacks.end() && now == old->pack.bytes)) << name << " is neither old nor new";
      }
      EXPECT_FALSE(fs::exists(game / "res" / (name + ".1")));
    }
    EXPECT_TRUE(same_bytes(read_file(game / "res/grp_hdr.vromfs.bin"), cacheBefore));
    fs::remove_all(game);
  }
}

TEST_F(GameResPatcherTest, AFailedRenameKeepsTheInstalledPack)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  std::vector<uint8_t> img = image(s.newPacks);
  // Only renames onto a.grp fail; renames for the other packs go through.
  fail_rename_to = (root / "res/a.grp").string();
  run(root, img);
  EXPECT_TRUE(same_bytes(read_file(root / "res/a.grp"), s.oldPacks[1].pack.bytes));
  EXPECT_FALSE(fs::exists(root / "res/a.grp.1"));
  EXPECT_TRUE(logged("failed to replace"));
  EXPECT_TRUE(same_bytes(read_file(root / "res/b.grp"), s.expected(3))) << "the other packs are still rebuilt";
}

TEST_F(GameResPatcherTest, WithoutCacheImageNothingIsDone)
{
  UpdateScenario s;
  for (const NamedPack &p : s.oldPacks)
    write_file(root / "res" / p.name, p.pack.bytes);
  auto before = snapshot(root);
  std::vector<uint8_t> img = image(s.newPacks);
  // Without the old cache image the run returns 0 and leaves the folder unchanged.
  EXPECT_EQ(run(root, img), 0);
  EXPECT_EQ(snapshot(root), before);
  EXPECT_TRUE(logged("failed to load old VROMFS"));
}

TEST_F(GameResPatcherTest, EmptyListsGiveAHundredAndReplaceTheCache)
{
  // Installing no packs still writes an image with an empty list.
  install(root, {});
  std::vector<uint8_t> img = image({});
  for (bool dry : {true, false})
    EXPECT_EQ(run(root, img, nullptr, dry), 100);
  EXPECT_TRUE(same_bytes(read_file(root / "res/grp_hdr.vromfs.bin"), std::string(img.begin(), img.end())));
}

TEST_F(GameResPatcherTest, ABadImageOrCancelledListFails)
{
  install(root, {});
  const std::string junk = "not an image";
  EXPECT_EQ(patch_update_game_resources(root.c_str(), junk.data(), int(junk.size()), "res", nullptr, false, "grp_hdr.vromfs.bin",
              "resPacks.blk"),
    -1);
  UpdateScenario s;
  install(root, s.oldPacks);
  TestProgress pb;
  // Cancelling at the very first poll stops the run while the old packs are still loading.
  pb.cancelAt = 1;
  EXPECT_EQ(run(root, image(s.newPacks), &pb), -1);
  EXPECT_TRUE(logged("can't load old packs"));

  // A new image without the pack list.
  std::vector<uint8_t> noList = vromfs_build_image({{"res/other.txt", "x"}});
  EXPECT_EQ(run(root, noList), -1);
  EXPECT_TRUE(logged("cannot load res pack list: " + (root / "res/resPacks.blk").string()));
  EXPECT_TRUE(logged("can't load new pack headers"));
}

TEST_F(GameResPatcherTest, TheNewImageCanComeFromAFile)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  std::vector<uint8_t> img = image(s.newPacks);
  write_file(root / "new.vromfs.bin", std::string(img.begin(), img.end()));
  auto fromFile = [&](const fs::path &p) {
    return patch_update_game_resources_from_file(root.c_str(), p.c_str(), "res", nullptr, false, "grp_hdr.vromfs.bin", "resPacks.blk");
  };
  // A missing file gives -1 without any patching.
  EXPECT_EQ(fromFile(root / "missing.bin"), -1);
  EXPECT_EQ(fromFile(root / "new.vromfs.bin"), s.expectedPercent());
  EXPECT_TRUE(logged("new_vromfs_fn=" + (root / "new.vromfs.bin").string()));
  EXPECT_TRUE(same_bytes(read_file(root / "res/a.grp"), s.expected(1)));
  // Larger than 128 MB: refused before it is read (a sparse file takes no room).
  {
    std::ofstream big(root / "big.bin", std::ios::binary);
    // Seeking to 0x8000000 (128 MiB) and writing one byte makes a file one byte over that size.
    big.seekp(0x8000000);
    big.put('x');
  }
  EXPECT_EQ(fromFile(root / "big.bin"), -1);
}

TEST_F(GameResPatcherTest, PatchFolderMountsBelowTheRoot)
{
  UpdateScenario s;
  install(root, s.oldPacks, "patch1");
  // The image for a non-default folder carries no "res/" prefix, as built by image().
  std::vector<uint8_t> img = image(s.newPacks, "patch1");
  EXPECT_EQ(run(root, img, nullptr, false, "patch1"), s.expectedPercent());
  EXPECT_TRUE(same_bytes(read_file(root / "patch1/a.grp"), s.expected(1)));
}

TEST_F(GameResPatcherTest, SkippedPacksAreLeftAlone)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  TestProgress pb;
  // Any pack path containing "b.grp" is skipped, both as a new pack and as a source of old data.
  pb.skip = [](const char *p) { return strstr(p, "b.grp") != nullptr; };
  run(root, image(s.newPacks), &pb);
  EXPECT_TRUE(same_bytes(read_file(root / "res/b.grp"), s.oldPacks[2].pack.bytes));
  EXPECT_TRUE(logged("skipped "));
  // The old b.grp is left out too: r4, which moved from it, has no source.
  s.reused[1] = {true, false, false, false};
  EXPECT_TRUE(same_bytes(read_file(root / "res/a.grp"), s.expected(1)));
}

TEST_F(GameResPatcherTest, ANewTexturePackWithoutTexturesIsSkipped)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  // The new texture pack lists no textures, so there is nothing to rebuild it from.
  s.newPacks[0].pack = grp_fixture::make_dxp_pack({});
  std::vector<uint8_t> img = image(s.newPacks);
  // The run still succeeds; the old texture pack stays as it is while a.grp is rebuilt.
  EXPECT_GE(run(root, img), 0);
  EXPECT_TRUE(same_bytes(read_file(root / "res/tex.dxp.bin"), s.oldPacks[0].pack.bytes));
  EXPECT_TRUE(same_bytes(read_file(root / "res/a.grp"), s.expected(1)));
}

TEST_F(GameResPatcherTest, HostilePacksAreLeftOutAndTheRunGoesOn)
{
  UpdateScenario s;
  install(root, s.oldPacks);
  // The installed texture pack is cut short, the new a.grp's header claims a huge name table.
  std::string tex = read_file(root / "res/tex.dxp.bin");
  // Cut to 40 bytes, the installed texture pack is shorter than its header.
  write_file(root / "res/tex.dxp.bin", tex.substr(0, 40));
  // The name count is made huge in the new a.grp before its header copy enters the image.
  grp_fixture::put32(s.newPacks[1].pack.bytes, grp_fixture::GRP_REF_NAMES + 4, 0x0FFFFFFFu);
  std::vector<uint8_t> img = image(s.newPacks);
  EXPECT_GT(run(root, img), 0);
  // 370 and 228 are the codes logged for these two damages.
  EXPECT_TRUE(logged("file is corrupted: " + (root / "res/tex.dxp.bin").string() + " (370)"));
  EXPECT_TRUE(logged("file is corrupted: " + (root / "res/a.grp").string() + " (228)"));
  // The refused new a.grp is left as installed, so its old data is still on disk.
  EXPECT_TRUE(same_bytes(read_file(root / "res/a.grp"), s.oldPacks[1].pack.bytes)) << "a refused new pack is not rebuilt";
  // Nothing can come from the damaged texture pack; the old a.grp stays a source for b.grp's r2.
  s.reused[0] = {false, false, false, false};
  // With the old a.grp left in place, r2 can be taken from it for b.grp.
  s.reused[3] = {true, true};
  EXPECT_TRUE(same_bytes(read_file(root / "res/tex.dxp.bin"), s.expected(0)));
  EXPECT_TRUE(same_bytes(read_file(root / "res/b.grp"), s.expected(3)));
  EXPECT_TRUE(same_bytes(read_file(root / "res/c.grp"), s.expected(2)));
}

TEST_F(GameResPatcherTest, PackNamesThatLeaveTheFolderOrAreTooLongAreRefused)
{
  // A name that leads out of the pack folder: the file there is never written.
  NamedPack outside{"../outside.grp", false, grp_fixture::make_grp_pack({{"r1", bytes_of('a', 100)}})};
  NamedPack oldOutside{"../outside.grp", false, grp_fixture::make_grp_pack({{"r1", bytes_of('z', 100)}})};
  // The old image lists the same out-of-folder name, so that only the name check keeps the file
  // outside the folder from being written.
  install(root, {oldOutside});
  write_file(root / "outside.grp", "precious");
  run(root, image({outside}));
  EXPECT_TRUE(same_bytes(read_file(root / "outside.grp"), "precious"));
  EXPECT_TRUE(logged("invalid pack name: ../outside.grp"));

  // A pack path whose header copy name would not fit the file API: refused, not cut.
  std::string dir = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  // The 'n' run makes the prefix plus the name exactly one character over GAME_RES_PACK_PATH_MAX:
  // with a 30-character prefix and a 402-character dir, it is MAX - 30 - 402 + 1 long.
  std::string name = dir + std::string(size_t(GAME_RES_PACK_PATH_MAX) - (root / "res/").string().size() - dir.size() + 1, 'n');
  std::string path;
  EXPECT_FALSE(make_pack_path((root / "res/").string(), name.c_str(), path));
  // One character shorter reaches the limit exactly and is accepted.
  EXPECT_TRUE(make_pack_path((root / "res/").string(), name.substr(1).c_str(), path));
  restartLog();
  NamedPack longPack{name, false, grp_fixture::make_grp_pack({{"r1", bytes_of('a', 100)}})};
  install(root, {longPack});
  auto before = snapshot(root);
  run(root, image({longPack}));
  EXPECT_TRUE(logged("pack path too long"));
  EXPECT_FALSE(logged("failed to open"));
  auto after = snapshot(root);
  // Only the cache image may differ after the run; every pack file must stay as it was.
  after.erase("res/grp_hdr.vromfs.bin");
  before.erase("res/grp_hdr.vromfs.bin");
  EXPECT_EQ(after, before);
}
} // namespace
