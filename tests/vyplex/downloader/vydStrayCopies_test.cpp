#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydStrayCopies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(VydStrayCopies, OnlyTheCopyNamesAreStrays)
{
  struct Case
  {
    const char *name;
    bool stray;
  } cases[] = {
    {"big.bin.vydcopy.1804289383", true},
    {"a.vydcopy.0", true},
    {"big.bin.vydcopy", false},
    {"big.bin.vydcopy.", false},
    {"big.bin.vydcopy.12x", false},
    {"big.bin.vydmove.12", false},
    {".vydcopy.12", false},
    {"big.bin", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vyd_is_stray_copy_name(c.name), c.stray) << c.name;
}

// A copy from another install that a kill left under its temporary name is gone once the
// project is opened again; game files, a copy made after the opening and anything outside
// the folder stay.
TEST(VydStrayCopies, OpeningTheProjectRemovesTheCopiesAKillLeft)
{
  TempFolder tmp;
  tmp.file("game/data/big.bin", "game data");
  tmp.file("game/data/big.bin.vydcopy.1804289383", "half a copy");
  tmp.file("game/deep/er/x.vydcopy.7", "another");
  tmp.file("outside/y.vydcopy.9", "not ours");
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("game/linked").c_str()), 0);
  // The copies were left before this start: the clock file times come from has moved
  // past them (it moves every few milliseconds).
  struct stat st;
  ASSERT_EQ(stat(tmp.str("game/deep/er/x.vydcopy.7").c_str(), &st), 0);
  timespec now{};
  do
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  while (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec);
  RecordingCallback cb;
  {
    LogCapture log;
    VydProject project(nullptr, "game", tmp.path("game"), &cb);
    EXPECT_TRUE(wait_until([&] { return !tmp.exists("game/data/big.bin.vydcopy.1804289383") && !tmp.exists("game/deep/er/x.vydcopy.7"); }));
    EXPECT_TRUE(log.contains("Stray copy " + tmp.str("game/data/big.bin.vydcopy.1804289383") + " removed"));
  }
  EXPECT_EQ(tmp.read("game/data/big.bin"), "game data");
  EXPECT_TRUE(tmp.exists("outside/y.vydcopy.9"));

  // A copy whose status changed after the opening belongs to a running download.
  timespec before{};
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  before.tv_sec -= 60;
  tmp.file("game/data/new.bin.vydcopy.5", "in flight");
  EXPECT_TRUE(vyd_remove_stray_copies(tmp.path("game"), before, nullptr));
  EXPECT_TRUE(tmp.exists("game/data/new.bin.vydcopy.5"));
}
