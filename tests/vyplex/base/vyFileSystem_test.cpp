#include "vyplex/base/vyFileSystem.h"

#include "logCapture.h"
#include "oddFiles.h"
#include "tempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::set<std::string> relative(const VyPathSet &paths, const TempFolder &tmp)
{
  std::set<std::string> out;
  for (const VyPath &p : paths)
    out.insert(p.relativeTo(tmp.path()).str());
  return out;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

size_t entries_in(const std::string &folder)
{
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// Lowers the file-size limit for the scope so that writes past `limit` bytes come back
// short and then fail with EFBIG (SIGXFSZ ignored meanwhile).
class FileSizeLimit
{
public:
  explicit FileSizeLimit(rlim_t limit)
  {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit()
  {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

private:
  rlimit saved_;
  sighandler_t old_handler_;
};

class EnvVar
{
public:
  EnvVar(const char *name, const char *value) : name_(name)
  {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar()
  {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

private:
  std::string name_, old_;
  bool had_ = false;
};
} // namespace

TEST(VyFileSystem, ReadFile)
{
  TempFolder tmp;
  tmp.file("empty", "");
  tmp.file("data", std::string("a\0b", 3));
  std::vector<uint8_t> v{1, 2, 3};
  EXPECT_TRUE(vy_read_file(tmp.path("empty"), v));
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(vy_read_file(tmp.path("data"), v));
  EXPECT_EQ(v, (std::vector<uint8_t>{'a', 0, 'b'}));

  LogCapture log;
  EXPECT_FALSE(vy_read_file(tmp.path("missing"), v));
  EXPECT_TRUE(log.contains("Couldn't get file " + tmp.str("missing") + " stats, error 2"));
}

TEST(VyFileSystem, WriteFileReplacesThroughRename)
{
  TempFolder tmp;
  tmp.file("f", "old content that is longer");
  chmod(tmp.str("f").c_str(), 0640);
  struct stat before;
  ASSERT_EQ(stat(tmp.str("f").c_str(), &before), 0);

  EXPECT_TRUE(vy_write_file(tmp.path("f"), bytes_of("new")));
  EXPECT_EQ(tmp.read("f"), "new");
  struct stat after;
  ASSERT_EQ(stat(tmp.str("f").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u); // the file keeps its permissions
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(entries_in(tmp.str()), 1u);    // no temporary file left behind

  EXPECT_TRUE(vy_write_string_file(tmp.path("s"), std::string("x\0y", 3)));
  EXPECT_EQ(tmp.read("s"), std::string("x\0y", 3));
  EXPECT_TRUE(vy_write_file(tmp.path("e"), {}));
  EXPECT_EQ(vy_file_size(tmp.path("e")), 0);

  // A new file gets the mode of a plain creation: 0666 less the umask.
  mode_t mask = umask(022);
  umask(mask);
  struct stat fresh;
  ASSERT_EQ(stat(tmp.str("s").c_str(), &fresh), 0);
  EXPECT_EQ(fresh.st_mode & 0777, 0666u & ~mask);

  // Through a symbolic link the file it points to is replaced; the link stays.
  tmp.file("real/target", "before");
  fs::create_symlink(tmp.str("real/target"), tmp.str("link"));
  EXPECT_TRUE(vy_write_file(tmp.path("link"), bytes_of("after")));
  EXPECT_TRUE(fs::is_symlink(tmp.str("link")));
  EXPECT_EQ(tmp.read("real/target"), "after");
  EXPECT_EQ(entries_in(tmp.str("real")), 1u);

  LogCapture log;
  EXPECT_FALSE(vy_write_file(tmp.path("nofolder/f"), bytes_of("x")));
  EXPECT_TRUE(log.contains("Couldn't save file " + tmp.str("nofolder/f") + ", errno 2"));
}

// Replacing a file puts a new file under the name itself: a symbolic link there is
// replaced, and neither its target nor another hard link of the old file changes.
TEST(VyFileSystem, ReplaceFileNeverWritesThroughALink)
{
  for (bool hard : {false, true})
  {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    TempFolder tmp;
    tmp.file("outside/keep", "precious");
    ASSERT_EQ((hard ? link : symlink)(tmp.str("outside/keep").c_str(), tmp.str("side").c_str()), 0);
    EXPECT_TRUE(vy_replace_file(tmp.path("side"), "new", 3));
    EXPECT_EQ(tmp.read("outside/keep"), "precious");
    EXPECT_FALSE(fs::is_symlink(tmp.str("side")));
    EXPECT_EQ(tmp.read("side"), "new");
    EXPECT_EQ(entries_in(tmp.str()), 2u); // no temporary file left behind
  }
}

// Only a regular file within the limit is read; anything else is refused before a byte is
// read, so neither a FIFO nobody writes nor an endless device can hold the reader.
TEST(VyFileSystem, ReadRegularFileRefusesOtherKindsAndSizes)
{
  TempFolder tmp;
  tmp.file("ten", "0123456789");
  ASSERT_EQ(mkfifo(tmp.str("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", tmp.str("zero").c_str()), 0);
  tmp.folder("dir");
  struct Case
  {
    const char *name;
    uint64_t limit;
    VyReadResult result;
    size_t size;
  } cases[] = {
    {"ten", 10, VyReadResult::ok, 10},
    {"ten", 9, VyReadResult::tooLarge, 0},
    {"fifo", 100, VyReadResult::notRegular, 0},
    {"zero", 100, VyReadResult::notRegular, 0},
    {"dir", 100, VyReadResult::notRegular, 0},
    {"missing", 100, VyReadResult::failed, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.limit));
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(vy_read_regular_file(tmp.path(c.name), c.limit, bytes), c.result);
    EXPECT_EQ(bytes.size(), c.size);
  }
  std::vector<uint8_t> bytes;
  ASSERT_EQ(vy_read_regular_file(tmp.path("missing"), 100, bytes), VyReadResult::failed);
  EXPECT_EQ(errno, ENOENT);
}

TEST(VyFileSystem, FailedWritesAreReportedAndKeepTheOldFile)
{
  TempFolder tmp;
  tmp.file("f", "old");
  tmp.file("big", std::string(200000, 'b'));
  LogCapture log;
  bool wrote, copied;
  {
    FileSizeLimit limit(1000);
    wrote = vy_write_file(tmp.path("f"), std::vector<uint8_t>(5000, 'n'));
    copied = vy_copy_file(tmp.path("big"), tmp.path("copy"), false);
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(tmp.read("f"), "old"); // never half written
  EXPECT_FALSE(copied);
  EXPECT_TRUE(log.contains("Couldn't save file " + tmp.str("f") + ", errno 27")); // EFBIG
  EXPECT_TRUE(log.contains("Couldn't copy file " + tmp.str("big") + " to " + tmp.str("copy") + ", error 27"));
  EXPECT_EQ(entries_in(tmp.str()), 3u); // f, big and the partial copy; no temporary file
}

TEST(VyFileSystem, TempAndUniqueNames)
{
  {
    EnvVar env("TMPDIR", "/some/tmp/");
    EXPECT_EQ(vy_temp_folder().str(), "/some/tmp");
    EXPECT_EQ(vy_temp_path("n").str(), "/some/tmp/n");
  }
  {
    EnvVar env("TMPDIR", nullptr);
    EXPECT_EQ(vy_temp_folder().str(), "/var/tmp");
  }
  TempFolder tmp;
  EnvVar env("TMPDIR", tmp.str().c_str());
  VyPath t = vy_unique_temp_path();
  EXPECT_EQ(t.getParent(), tmp.path());
  const std::string name = t.getName().str();
  ASSERT_EQ(name.size(), 8u);
  for (char c : name)
    EXPECT_TRUE(c >= 'a' && c <= 'z');

  tmp.file("a/f.txt");
  VyPath base = tmp.path("a/f.txt");
  for (int i = 0; i < 20; ++i)
  {
    VyPath u = vy_unique_name(base);
    ASSERT_GT(u.size(), base.size() + 1);
    EXPECT_EQ(u.str().substr(0, base.size() + 1), base.str() + ".");
    std::string digits = u.str().substr(base.size() + 1);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_FALSE(vy_exists(u));
    tmp.file(u.relativeTo(tmp.path()).str()); // taken from now on
  }
}

TEST(VyFileSystem, StandardFolders)
{
  EXPECT_EQ(vy_executable_path().getName().str(), "vyplex_base_tests");
  EXPECT_TRUE(vy_executable_path().isAbsolute());
  EXPECT_TRUE(vy_home_folder().isAbsolute());
  EXPECT_EQ(vy_current_folder().str(), fs::current_path().string());
}

// The home folder follows HOME when it names an absolute folder (a launcher started with
// another HOME keeps its shared-file database there), else the password database's entry.
TEST(VyFileSystem, HomeFolderFollowsAnAbsoluteHome)
{
  const char *old = getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", "/tmp/some home", 1);
  EXPECT_EQ(vy_home_folder().str(), "/tmp/some home");
  setenv("HOME", "relative/home", 1);
  const std::string fallback = vy_home_folder().str();
  unsetenv("HOME");
  EXPECT_EQ(vy_home_folder().str(), fallback);
  EXPECT_TRUE(vy_home_folder().isAbsolute());
  if (old)
    setenv("HOME", saved.c_str(), 1);
}

TEST(VyFileSystem, Facts)
{
  TempFolder tmp;
  tmp.file("f", "12345");
  tmp.folder("d");
  EXPECT_TRUE(vy_exists(tmp.path("f")));
  EXPECT_FALSE(vy_exists(tmp.path("nope")));
  EXPECT_TRUE(vy_is_writable(tmp.path("f")));
  EXPECT_TRUE(vy_is_folder(tmp.path("d")));
  EXPECT_TRUE(vy_folder_exists(tmp.path("d")));
  EXPECT_FALSE(vy_is_folder(tmp.path("f")));
  EXPECT_EQ(vy_file_size(tmp.path("f")), 5);
  EXPECT_TRUE(vy_set_file_mtime(tmp.path("f"), 1234567890));
  EXPECT_EQ(vy_file_mtime(tmp.path("f")), 1234567890);
  EXPECT_FALSE(vy_set_file_mtime(tmp.path("nope"), 1));

  LogCapture log;
  EXPECT_EQ(vy_file_size(tmp.path("nope")), -1);
  EXPECT_TRUE(log.contains("Couldn't get stat for file " + tmp.str("nope")));
  EXPECT_EQ(vy_file_mtime(tmp.path("nope")), 0);

  // Other processes write meanwhile: the value lies near the available space read just
  // before and just after it (the available space, not the free one).
  struct statvfs before, after;
  ASSERT_EQ(statvfs(tmp.str().c_str(), &before), 0);
  uint64_t got = vy_free_space(tmp.path());
  ASSERT_EQ(statvfs(tmp.str().c_str(), &after), 0);
  const uint64_t slack = uint64_t(64) << 20;
  const uint64_t availBefore = uint64_t(before.f_bavail) * before.f_frsize;
  const uint64_t availAfter = uint64_t(after.f_bavail) * after.f_frsize;
  EXPECT_GE(got + slack, std::min(availBefore, availAfter));
  EXPECT_LE(got, std::max(availBefore, availAfter) + slack);
  EXPECT_LE(got, std::max(uint64_t(before.f_bfree) * before.f_frsize, uint64_t(after.f_bfree) * after.f_frsize) + slack);
  EXPECT_EQ(vy_free_space(tmp.path("nope")), 0u);
}

TEST(VyFileSystem, Folders)
{
  TempFolder tmp;
  EXPECT_TRUE(vy_create_folders(tmp.path("x/y/z")));
  EXPECT_TRUE(vy_is_folder(tmp.path("x/y/z")));
  EXPECT_TRUE(vy_create_folders(tmp.path("x/y/z"))); // already there
  EXPECT_TRUE(vy_create_folder(tmp.path("single")));
  EXPECT_FALSE(vy_create_folder(tmp.path("single")));
  EXPECT_FALSE(vy_create_folder(tmp.path("a/b")));
  EXPECT_TRUE(vy_remove_folder(tmp.path("single")));
  EXPECT_FALSE(vy_remove_folder(tmp.path("x")));

  tmp.file("file");
  LogCapture log;
  EXPECT_FALSE(vy_create_folders(tmp.path("file/y/z")));
  EXPECT_TRUE(log.contains("Couldn't create folder " + tmp.str("file")));
  EXPECT_FALSE(vy_delete_file(tmp.path("gone")));
  EXPECT_TRUE(log.contains("Couldn't delete file " + tmp.str("gone") + ", error 2"));
  EXPECT_TRUE(vy_delete_file(tmp.path("file")));
  EXPECT_FALSE(tmp.exists("file"));

  std::string cwd = fs::current_path().string();
  EXPECT_TRUE(vy_change_folder(tmp.path("x")));
  EXPECT_EQ(vy_current_folder(), tmp.path("x"));
  EXPECT_FALSE(vy_change_folder(tmp.path("none")));
  ASSERT_TRUE(vy_change_folder(VyPath(cwd)));
}

TEST(VyFileSystem, CopyAndMove)
{
  TempFolder tmp;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char(i * 7);
  tmp.file("src", big);

  EXPECT_FALSE(vy_copy_file(tmp.path("src"), tmp.path("no/dst"), false));
  EXPECT_FALSE(tmp.exists("no"));
  EXPECT_TRUE(vy_copy_file(tmp.path("src"), tmp.path("no/dst"), true));
  EXPECT_EQ(tmp.read("no/dst"), big);
  EXPECT_FALSE(vy_copy_file(tmp.path("missing"), tmp.path("dst2"), true));
  EXPECT_FALSE(vy_copy_file(tmp.path("src"), VyPath("no_parent_here"), true));

  tmp.file("target", "old");
  tmp.file("mover", "new");
  EXPECT_TRUE(vy_move_file(tmp.path("mover"), tmp.path("target"), false));
  EXPECT_EQ(tmp.read("target"), "new");
  EXPECT_FALSE(tmp.exists("mover"));
  EXPECT_FALSE(vy_move_file(tmp.path("target"), tmp.path("m/n/t"), false));
  EXPECT_TRUE(vy_move_file(tmp.path("target"), tmp.path("m/n/t"), true));
  EXPECT_EQ(tmp.read("m/n/t"), "new");
  EXPECT_FALSE(vy_move_file(tmp.path("missing"), tmp.path("t2"), false));
}

// A FIFO nobody opens from the other end, a socket or a device at either end of a copy, or
// at the path of an open that must find a regular file, is refused at once: nothing waits
// for the FIFO's other end, reads a device's data or writes into it.
TEST(VyFileSystem, CopiesAndRegularOpensNeverWaitOnAFifoSocketOrDevice)
{
  TempFolder tmp;
  tmp.file("regular", "data");
  {
    const int fd = vy_open_regular(tmp.path("regular"), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // reads as any file does
    close(fd);
    EXPECT_EQ(vy_open_regular(tmp.path("missing"), O_RDONLY), -ENOENT);
    EXPECT_EQ(vy_open_regular(tmp.path(), O_RDONLY), kVyNotRegularFile);
  }
  for (OddFile kind : kOddFiles)
  {
    SCOPED_TRACE(odd_file_name(kind));
    const VyPath odd = tmp.path("odd");
    vy_delete_file(odd);
    if (!make_odd_file(odd, kind))
    {
      EXPECT_EQ(kind, OddFile::device) << std::strerror(errno);
      continue;
    }
    for (int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_CREAT})
    {
      int fd = 0;
      EXPECT_TRUE(returns_promptly([&] { fd = vy_open_regular(odd, flags); }, odd)) << flags;
      EXPECT_EQ(fd, kVyNotRegularFile) << flags;
    }
    LogCapture log;
    bool copied = true;
    EXPECT_TRUE(returns_promptly([&] { copied = vy_copy_file(odd, tmp.path("copy"), false); }, odd));
    EXPECT_FALSE(copied);
    EXPECT_FALSE(tmp.exists("copy"));
    EXPECT_TRUE(returns_promptly([&] { copied = vy_copy_file(tmp.path("regular"), odd, false); }, odd));
    EXPECT_FALSE(copied);
    EXPECT_TRUE(log.contains("Couldn't copy file " + tmp.str("regular") + " to " + odd.str() + ": not a regular file"));
    struct stat st;
    ASSERT_EQ(lstat(odd.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

TEST(VyFileSystem, FindFiles)
{
  TempFolder tmp;
  tmp.file("a.txt");
  tmp.file("b.dat");
  tmp.file("sub.txt/c.txt");
  tmp.file("sub.txt/d.dat");
  tmp.file("other/e.txt");
  tmp.file(".hidden.txt");
  using S = std::set<std::string>;
  EXPECT_EQ(relative(vy_find_files(tmp.path(), "*.txt", true), tmp), (S{"a.txt", "sub.txt/c.txt"}));
  EXPECT_EQ(relative(vy_find_files(tmp.path(), "*.txt", false), tmp), (S{"a.txt"}));
  EXPECT_EQ(relative(vy_find_files(tmp.path(), "*", true), tmp),
    (S{"a.txt", "b.dat", "sub.txt/c.txt", "sub.txt/d.dat", "other/e.txt"}));
  EXPECT_EQ(relative(vy_find_folders(tmp.path(), "*", true), tmp), (S{"other", "sub.txt"}));
  EXPECT_EQ(relative(vy_find_files(tmp.path(), "sub.txt/*.dat", false), tmp), (S{"sub.txt/d.dat"}));
  EXPECT_EQ(relative(vy_find_files_except(tmp.path(), "*", {"*.DAT"}, true), tmp),
    (S{"a.txt", "sub.txt/c.txt", "other/e.txt"}));
  EXPECT_EQ(relative(vy_find_folders_except(tmp.path(), "*", {"*/other"}, true), tmp), (S{"sub.txt"}));
  EXPECT_TRUE(vy_find_files(tmp.path("nope"), "*", true).empty());
  EXPECT_FALSE(vy_is_folder_empty(tmp.path()));
  tmp.folder("dots");
  tmp.file("dots/.only");
  EXPECT_TRUE(vy_is_folder_empty(tmp.path("dots")));
}

TEST(VyFileSystem, FolderNamesAreNeverPatterns)
{
  TempFolder tmp;
  const std::string odd = "we[ir]d*?";
  tmp.file(odd + "/x.txt");
  tmp.file(odd + "/in[1]/y.txt");
  // Siblings that the folder name would match as a pattern.
  tmp.file("weirdos/no.txt");
  tmp.file("weid-z/no.txt");
  using S = std::set<std::string>;
  EXPECT_EQ(relative(vy_find_files(tmp.path(odd), "*", true), tmp), (S{odd + "/x.txt", odd + "/in[1]/y.txt"}));
  EXPECT_EQ(relative(vy_find_files(tmp.path(odd + "/in[1]"), "*.txt", false), tmp), (S{odd + "/in[1]/y.txt"}));
  EXPECT_EQ(relative(vy_find_folders(tmp.path(odd), "*", true), tmp), (S{odd + "/in[1]"}));
  EXPECT_FALSE(vy_is_folder_empty(tmp.path(odd)));

  EXPECT_TRUE(vy_delete_tree(tmp.path(odd), false));
  EXPECT_FALSE(tmp.exists(odd));
  EXPECT_TRUE(tmp.exists("weirdos/no.txt"));
  EXPECT_TRUE(tmp.exists("weid-z/no.txt"));
}

TEST(VyFileSystem, SearchReportsSymlinkToVisitedFolder)
{
  TempFolder tmp;
  tmp.file("real/f.txt");
  fs::create_directory_symlink(tmp.str("real"), tmp.str("link"));
  LogCapture log;
  VyPathSet folders = vy_find_folders(tmp.path(), "*", true);
  // The link itself is still tested against the masks.
  EXPECT_EQ(relative(folders, tmp), (std::set<std::string>{"link", "real"}));
  size_t reports = log.count("Symlink " + tmp.str("link") + " pointed to " + tmp.str("real") +
                             " was already visited during search") +
                   log.count("Folder " + tmp.str("real") + " was already visited during search");
  EXPECT_EQ(reports, 1u);
}

// The search walks the tree without following symbolic links: a link is listed by
// what it points to, but nothing is searched through it, so a link out of the tree or
// back to an ancestor adds nothing below it. Mode masks that test permission bits and
// entries that are neither files nor folders are classified by their full mode.
TEST(VyFileSystem, SearchNeverFollowsLinks)
{
  TempFolder tmp, outside;
  outside.file("secret/s.txt");
  tmp.file("in/a.txt");
  tmp.file("in/deep/b.txt");
  fs::create_directory_symlink(outside.str("secret"), tmp.str("in/out"));
  fs::create_directory_symlink(tmp.str("in"), tmp.str("in/deep/loop"));
  fs::create_symlink(tmp.str("in/a.txt"), tmp.str("in/alink.txt"));
  fs::create_symlink(tmp.str("in/none"), tmp.str("in/dangling.txt"));
  ASSERT_EQ(mkfifo(tmp.str("in/pipe.txt").c_str(), 0600), 0);
  tmp.file("in/run.sh");
  fs::permissions(tmp.str("in/run.sh"), fs::perms::owner_exec, fs::perm_options::add);

  LogCapture log;
  using S = std::set<std::string>;
  EXPECT_EQ(relative(vy_find_files(tmp.path(), "*", true), tmp),
    (S{"in/a.txt", "in/alink.txt", "in/deep/b.txt", "in/pipe.txt", "in/run.sh"}));
  EXPECT_EQ(relative(vy_find_folders(tmp.path(), "*", true), tmp), (S{"in", "in/deep", "in/deep/loop", "in/out"}));
  EXPECT_TRUE(log.contains("Couldn't read FS stat for " + tmp.str("in/dangling.txt")));
  EXPECT_EQ(relative(vy_find_files(tmp.path("in"), "*.TXT", false), tmp), (S{})) << "the mask itself is case-sensitive";

  // Permission bits: only the executable regular file has the owner's execute bit.
  VyPathSet exec;
  vy_search(exec, tmp.path(), "*", {}, S_IXUSR, S_IFDIR, true);
  EXPECT_EQ(relative(exec, tmp), (S{"in/run.sh"}));
}

TEST(VyFileSystem, DeleteTree)
{
  TempFolder tmp;
  tmp.file("t/a");
  tmp.file("t/s/b");
  tmp.file("t/s/deeper/c");
  tmp.folder("t/empty");
  LogCapture log;
  EXPECT_TRUE(vy_delete_tree(tmp.path("t"), true));
  EXPECT_TRUE(tmp.exists("t"));
  EXPECT_EQ(entries_in(tmp.str("t")), 0u);
  EXPECT_TRUE(log.contains("File " + tmp.str("t/s/deeper/c") + " removed"));
  EXPECT_TRUE(log.contains("Folder " + tmp.str("t/s") + " removed"));
  EXPECT_TRUE(vy_delete_tree(tmp.path("t"), false));
  EXPECT_FALSE(tmp.exists("t"));
  EXPECT_FALSE(vy_delete_tree(tmp.path("t"), false));
  EXPECT_TRUE(log.contains("Couldn't remove folder " + tmp.str("t")));

  // Entries whose names start with a dot stay, and so does the folder that holds them.
  tmp.file("h/sub/.keep");
  tmp.file("h/x");
  EXPECT_FALSE(vy_delete_tree(tmp.path("h"), false));
  EXPECT_TRUE(tmp.exists("h/sub/.keep"));
  EXPECT_FALSE(tmp.exists("h/x"));
  EXPECT_TRUE(log.contains("Couldn't remove folder " + tmp.str("h/sub")));
}

TEST(VyFileSystem, DeleteTreeNeverFollowsSymlinks)
{
  TempFolder tmp;
  tmp.file("outside/keep.txt", "precious");
  tmp.file("outside/deep/keep2.txt", "precious");
  tmp.file("tree/own.txt");
  tmp.folder("tree/sub");
  fs::create_directory_symlink(tmp.str("outside"), tmp.str("tree/sub/dirlink"));
  fs::create_symlink(tmp.str("outside/keep.txt"), tmp.str("tree/filelink"));
  fs::create_symlink(tmp.str("nowhere"), tmp.str("tree/dangling"));

  EXPECT_TRUE(vy_delete_tree(tmp.path("tree"), false));
  EXPECT_FALSE(tmp.exists("tree"));
  EXPECT_EQ(tmp.read("outside/keep.txt"), "precious");
  EXPECT_EQ(tmp.read("outside/deep/keep2.txt"), "precious");

  // A root that is itself a link is refused: nothing behind it is touched.
  fs::create_directory_symlink(tmp.str("outside"), tmp.str("rootlink"));
  LogCapture log;
  EXPECT_FALSE(vy_delete_tree(tmp.path("rootlink"), true));
  EXPECT_FALSE(vy_delete_tree(tmp.path("rootlink"), false));
  EXPECT_TRUE(log.contains("Couldn't remove folder " + tmp.str("rootlink")));
  EXPECT_EQ(tmp.read("outside/keep.txt"), "precious");
  EXPECT_TRUE(tmp.exists("rootlink"));
}
