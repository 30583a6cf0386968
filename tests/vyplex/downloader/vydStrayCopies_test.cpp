#include "projectTestUtil.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydStrayCopies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Waits until the clock file times come from has moved past the file's status change
// (it moves every few milliseconds): the file was then left before a start that follows.
void wait_past(const TempFolder &tmp, const std::string &file)
{
  struct stat st;
  ASSERT_EQ(stat(tmp.str(file).c_str(), &st), 0);
  timespec now{};
  do
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  while (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec);
}
} // namespace

// A copy a kill left in the side folder is gone once the project is opened again. Files
// elsewhere stay whatever their names: a game file named like a copy (which a check would
// report missing and a download fetch again, for ever) and a user's file.
TEST(VydStrayCopies, OpeningTheProjectRemovesOnlyTheCopiesAKillLeft)
{
  TempFolder tmp;
  tmp.file("game/data/big.bin", "game data");
  tmp.file("game/save/profile.vydcopy.2024", "a game file");
  tmp.file("game/notes.vydcopy.7", "the user's notes");
  tmp.file("game/.vydcopy/copy.1804289383", "half a copy");
  wait_past(tmp, "game/.vydcopy/copy.1804289383");
  RecordingCallback cb;
  {
    LogCapture log;
    VydProject project(nullptr, "game", tmp.path("game"), &cb);
    EXPECT_TRUE(wait_until([&] { return !tmp.exists("game/.vydcopy/copy.1804289383"); }));
    EXPECT_TRUE(log.contains("Stray copy " + tmp.str("game/.vydcopy/copy.1804289383") + " removed"));
  }
  EXPECT_EQ(tmp.read("game/data/big.bin"), "game data");
  EXPECT_EQ(tmp.read("game/save/profile.vydcopy.2024"), "a game file");
  EXPECT_EQ(tmp.read("game/notes.vydcopy.7"), "the user's notes");

  // A copy whose status changed after the opening belongs to a running download.
  timespec before{};
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  before.tv_sec -= 60;
  const VyPath inFlight = vyd_copy_path(tmp.path("game"));
  ASSERT_EQ(inFlight.getParent(), tmp.path("game/.vydcopy"));
  ASSERT_TRUE(vy_write_string_file(inFlight, "in flight"));
  EXPECT_TRUE(vyd_remove_stray_copies(tmp.path("game"), before, nullptr));
  EXPECT_TRUE(vy_exists(inFlight));
}

// A side folder that is a link leads elsewhere: no copy is made through it and nothing it
// points to is deleted.
TEST(VydStrayCopies, ASideFolderThatIsALinkIsNeverFollowed)
{
  TempFolder tmp;
  tmp.file("game/a.bin", "a");
  tmp.file("outside/copy.5", "not ours");
  ASSERT_EQ(symlink(tmp.str("outside").c_str(), tmp.str("game/.vydcopy").c_str()), 0);
  wait_past(tmp, "outside/copy.5");
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  LogCapture log;
  EXPECT_TRUE(vyd_copy_path(tmp.path("game")).empty());
  EXPECT_TRUE(vyd_remove_stray_copies(tmp.path("game"), now, nullptr));
  EXPECT_EQ(tmp.read("outside/copy.5"), "not ours");
  EXPECT_FALSE(log.contains("Stray copy " + tmp.str("game/.vydcopy/copy.5") + " removed"));
}
