/*
 * Tests how a failed path check, noted as a path, an errno and the kind of obstacle, becomes text.
 * The reason joins a phrase for the obstacle with the system's message for the errno, and the
 * wrong-size case uses the record's size fields instead. The obstacle kind can also be derived
 * from a stat mode. vyd_note_path_error then writes the escaped path into the caller's text and
 * logs one line with the code, the errno and the reason, but only when there is a reason.
 */
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydPathError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace
{
// Builds a record with a fixed path, so each case varies only the errno and the obstacle.
VydPathError failure(int error, VydObstacle what)
{
  VydPathError f;
  f.note(VyPath("/games/velkrin/data/a.bin"), error, what);
  return f;
}
} // namespace

// What stands in the way comes first, the system's reason after it; either alone when the
// other is not known.
TEST(VydPathError, TheReasonSaysWhatStandsInTheWayThenTheSystemsReason)
{
  const struct
  {
    int error;
    VydObstacle what;
    std::string reason;
  } cases[] = {
    {ELOOP, VydObstacle::link, "a link stands where the game file belongs: Too many levels of symbolic links"},
    {ELOOP, VydObstacle::folderLink, "a link stands where a folder of the game belongs: Too many levels of symbolic links"},
    {EMLINK, VydObstacle::hardLink, "a hard link stands where the game file belongs: Too many links"},
    {EINVAL, VydObstacle::fifo, "the game file is not a regular file but a FIFO: Invalid argument"},
    {0, VydObstacle::socket, "the game file is not a regular file but a socket"},
    {0, VydObstacle::device, "the game file is not a regular file but a device"},
    {EISDIR, VydObstacle::folder, "the game file is not a regular file but a folder: Is a directory"},
    {ENOTDIR, VydObstacle::notFolder, "a file stands where a folder of the game belongs: Not a directory"},
    {EEXIST, VydObstacle::sideFolder, "the side folder .vydcopy is not a folder: File exists"},
    {EACCES, VydObstacle::none, std::strerror(EACCES)},
    {0, VydObstacle::none, ""},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.reason);
    const std::string reason = vyd_path_error_reason(failure(c.error, c.what));
    EXPECT_EQ(reason, c.reason);
    // A reader of the log finds where the reason ends.
    EXPECT_EQ(reason.find(')'), std::string::npos);
  }
  // Error 0 with wrongSize: the reason comes from the size and expected fields, and no system
  // message is appended.
  VydPathError size = failure(0, VydObstacle::wrongSize);
  size.size = 138;
  size.expected = 18;
  EXPECT_EQ(vyd_path_error_reason(size), "the game file is 138 bytes, its entry 18 bytes");
}

TEST(VydPathError, TheKindOfAFileInTheWayComesFromItsMode)
{
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFREG | 0644), VydObstacle::none);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFLNK | 0777), VydObstacle::link);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFIFO | 0600), VydObstacle::fifo);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFSOCK | 0755), VydObstacle::socket);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFCHR | 0666), VydObstacle::device);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFBLK | 0660), VydObstacle::device);
  EXPECT_EQ(vyd_obstacle_of_mode(S_IFDIR | 0755), VydObstacle::folder);
}

// The project's error text and the log line show the path escaped, once: each stays one
// line whatever the folder's name holds. Without a reason nothing is logged.
TEST(VydPathError, TheErrorTextAndTheLogLineShowThePathEscaped)
{
  const struct
  {
    std::string path;
    std::string shown;
  } names[] = {
    {"/games/velkrin/a.bin", "/games/velkrin/a.bin"},
    {"/games/new\nline/a.bin", "/games/new\\nline/a.bin"},
    {std::string("/games/n\0l/t\ta\x7f.bin", 19), "/games/n\\0l/t\\ta\\x7f.bin"},
  };
  for (const auto &n : names)
  {
    SCOPED_TRACE(n.shown);
    LogCapture log;
    VydPathError f;
    f.note(VyPath(n.path), ELOOP, VydObstacle::link);
    // The record keeps the raw path, including the embedded NUL that the length-19 constructor
    // preserves; escaping happens only when the path is shown.
    ASSERT_EQ(f.path.str(), n.path);
    std::string text = "before";
    // The text is replaced rather than appended to, and the log line carries the code passed here
    // and the errno given to note.
    vyd_note_path_error(5, f, text);
    EXPECT_EQ(text, n.shown);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Error 5, errno 40 (a link stands where the game file belongs: "
                                                    "Too many levels of symbolic links): " + n.shown});
  }
  LogCapture log;
  VydPathError quiet;
  // Error 0 with no obstacle gives an empty reason: the path is still written to the text, but
  // nothing is logged.
  quiet.note(VyPath("/games/velkrin/x.bin"), 0);
  std::string text;
  vyd_note_path_error(1, quiet, text);
  EXPECT_EQ(text, "/games/velkrin/x.bin");
  EXPECT_TRUE(log.lines().empty());
  // Nothing failed: the text stays as it is.
  text = "kept";
  // A default record has noted no path, so the caller's text stays untouched.
  vyd_note_path_error(1, VydPathError(), text);
  EXPECT_EQ(text, "kept");
}
