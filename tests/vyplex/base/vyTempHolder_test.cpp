/*
 * Tests VyTempHolder, which writes the given bytes to a new file in the folder named by TMPDIR,
 * keeps that file while it lives and deletes it on destruction. The fixture points TMPDIR at a
 * fresh TempFolder and restores the variable afterwards.
 */
#include "vyplex/base/vyTempHolder.h"

#include "vyplex/base/vyFileSystem.h"

#include "logCapture.h"
#include "tempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class VyTempHolderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A flag records whether TMPDIR was set at all, so TearDown can unset it again rather than set
    // it to an empty string.
    const char *old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("TMPDIR", tmp.str().c_str(), 1);
  }
  void TearDown() override
  {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  TempFolder tmp;
  std::string old_;
  bool had_ = false;
};
} // namespace

TEST_F(VyTempHolderTest, HoldsAPrivateFileForItsLifetime)
{
  VyPath held;
  {
    VyTempHolder holder;
    ASSERT_TRUE(holder.create({'k', 'e', 'y'}));
    held = holder.path();
    EXPECT_EQ(held.getParent(), tmp.path());
    EXPECT_EQ(tmp.read(held.getName().str()), "key");
    struct stat st;
    ASSERT_EQ(stat(held.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // only the owner may read a secret

    LogCapture log;
    // A second create on the same holder fails and logs, leaving the path and contents unchanged.
    EXPECT_FALSE(holder.create({'x'}));
    EXPECT_TRUE(log.contains("Temp holder already created"));
    EXPECT_EQ(holder.path(), held);
    EXPECT_EQ(tmp.read(held.getName().str()), "key");
  }
  EXPECT_FALSE(vy_exists(held));

  VyTempHolder a, b;
  ASSERT_TRUE(a.create({}));
  ASSERT_TRUE(b.create({}));
  // Two holders get distinct file names.
  EXPECT_FALSE(a.path() == b.path());
}

TEST_F(VyTempHolderTest, DestructionReportsAFileRemovedMeanwhile)
{
  LogCapture log;
  VyPath held;
  {
    VyTempHolder holder;
    ASSERT_TRUE(holder.create({'1'}));
    held = holder.path();
    ASSERT_TRUE(vy_delete_file(held));
  }
  // The file was already deleted, so the destructor's delete fails with errno 2 (no such file),
  // and both layers log it.
  EXPECT_TRUE(log.contains("Couldn't delete file " + held.str() + ", error 2"));
  EXPECT_TRUE(log.contains("Couldn't remove temp holder " + held.str()));
}

TEST_F(VyTempHolderTest, UnusedHolderDoesNothing)
{
  LogCapture log;
  {
    VyTempHolder holder;
  }
  // A holder that was never created logs nothing when destroyed.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(VyTempHolderTest, FailsWhenTheFolderIsMissing)
{
  // TMPDIR now names a folder that does not exist, so create fails and the path stays empty.
  setenv("TMPDIR", tmp.str("missing").c_str(), 1);
  LogCapture log;
  VyTempHolder holder;
  EXPECT_FALSE(holder.create({'1'}));
  EXPECT_TRUE(holder.path().empty());
}
