// Program starts (posix_spawn, argument vectors, reaping, record-only), URL opening, bundles,
// the locale's region and the screen settings.
#include "platform/app/bundle.h"
#include "platform/app/launchServices.h"
#include "platform/app/processInfo.h"
#include "platform/app/screen.h"
#include "platform/app/systemLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A fresh, uniquely named folder under /tmp for one test, removed with all its contents when the
// test ends.
struct Scratch
{
  fs::path dir;
  Scratch()
  {
    char tmpl[] = "/tmp/papp_launchXXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
};

std::string read_file(const fs::path &p)
{
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_script(const fs::path &p, const std::string &body)
{
  // Creates the parent folders, writes a shell script and makes it executable.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  chmod(p.c_str(), 0755);
}

TEST(PlatformLaunch, ArgumentVectorReachesTheChildUnchangedAndTheChildIsReaped)
{
  papp::launch_set_record_only(false);
  Scratch s;
  fs::path out = s.dir / "args.txt";
  fs::path prog = s.dir / "show args";
  // The script brackets each argument it receives, writes the result to $OUT and exits with 3, so
  // the test can compare the arguments exactly and check that the exit status comes back.
  write_script(prog, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"; exit 3");
  setenv("OUT", out.c_str(), 1);
  int err = -1;
  // argv[0] is the program path; spaces, quotes, "$HOME", ";ls" and an empty string must arrive
  // literally, with no shell splitting or expansion.
  pid_t pid = papp::spawn_program(prog, {prog, "a b", "'q'", "$HOME", ";ls", ""}, &err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(err, 0);
  int status = 0;
  ASSERT_TRUE(papp::spawn_wait_exit(pid, 20000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(out), "[a b]['q'][$HOME][;ls][]");
  // Reaped: nothing left to wait for.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(PlatformLaunch, MissingProgramIsAFailureOfTheStart)
{
  papp::launch_set_record_only(false);
  int err = 0;
  // A program that does not exist gives -1 with ENOENT in err; waiting on a pid that is not one of
  // our children gives false.
  EXPECT_EQ(papp::spawn_program("/nonexistent/program", {"/nonexistent/program"}, &err), -1);
  EXPECT_EQ(err, ENOENT);
  EXPECT_FALSE(papp::spawn_wait_exit(123456789, 0, nullptr));
}

TEST(PlatformLaunch, RecordOnlyStartsNothing)
{
  // Record-only mode starts nothing and keeps each request in order with its kind, its arguments
  // and its new-instance flag; each test sets the mode itself, so one test's mode does not carry
  // into the next.
  papp::launch_set_record_only(true);
  papp::launch_clear_records();
  int err = -1;
  EXPECT_GT(papp::spawn_program("/bin/false", {"/bin/false", "x y"}, &err), 0);
  EXPECT_TRUE(papp::open_application("/Apps/Game.app", true, nullptr));
  EXPECT_TRUE(papp::open_url("HTTPS://example.com/page"));
  auto r = papp::launch_records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].kind, papp::LaunchRecord::Program);
  EXPECT_EQ(r[0].argv, (std::vector<std::string>{"/bin/false", "x y"}));
  EXPECT_EQ(r[1].kind, papp::LaunchRecord::Application);
  EXPECT_TRUE(r[1].newInstance);
  EXPECT_EQ(r[2].kind, papp::LaunchRecord::Url);
  papp::launch_set_record_only(false);
}

TEST(PlatformLaunch, OnlyHttpAndHttpsUrlsAreOpened)
{
  papp::launch_set_record_only(true);
  papp::launch_clear_records();
  for (const char *url : {"file:///etc/passwd", "javascript:alert(1)", "-h", "ftp://x/y", "", "http:/x", "httpx://y"})
    EXPECT_FALSE(papp::open_url(url)) << url;
  EXPECT_TRUE(papp::launch_records().empty());
  EXPECT_TRUE(papp::open_url("http://127.0.0.1/"));
  papp::launch_set_record_only(false);
}

TEST(PlatformLaunch, UrlOpenerGetsTheUrlAsItsOneArgument)
{
  papp::launch_set_record_only(false);
  Scratch s;
  // The opener runs on its own and writes into a pipe that the test waits on.
  fs::path out = s.dir / "url.fifo";
  // The FIFO is opened for reading without blocking before the opener starts; a blocking open
  // would wait for a writer that has not yet been started.
  ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
  int fd = open(out.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  fs::path opener = s.dir / "opener";
  write_script(opener, "printf '%s|%s' \"$#\" \"$1\" > \"$OUT\"");
  setenv("OUT", out.c_str(), 1);
  // The setting names the program used to open URLs; it is removed right after the call so later
  // tests use the default.
  setenv("VELKRIN_URL_OPENER", opener.c_str(), 1);
  ASSERT_TRUE(papp::open_url("https://example.com/a b?c=$(id)"));
  unsetenv("VELKRIN_URL_OPENER");
  std::string got;
  // Reads until the writer closes (read returns 0), a read error other than EAGAIN or EINTR
  // occurs, or 20 s pass with nothing to read.
  for (;;)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0)
      break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      got.append(buf, size_t(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  close(fd);
  // "1" shows the URL arrived as exactly one argument, with its space and "$(id)" left unchanged.
  EXPECT_EQ(got, "1|https://example.com/a b?c=$(id)");
}

TEST(PlatformBundle, BundleOfAnExecutable)
{
  papp::Bundle b;
  // The bundle is the ".app" folder above Contents/MacOS; the resource and framework paths sit
  // under Contents, and the name is the folder's name without ".app".
  ASSERT_TRUE(papp::bundle_for_executable("/x/Velkrin.app/Contents/MacOS/launcher", b));
  EXPECT_EQ(b.path, "/x/Velkrin.app");
  EXPECT_EQ(b.resourcePath(), "/x/Velkrin.app/Contents/Resources");
  EXPECT_EQ(b.frameworksPath(), "/x/Velkrin.app/Contents/Frameworks");
  EXPECT_EQ(b.name(), "Velkrin");
  // A path without ".app", one whose ".app" part has no name, and a bare name all fail.
  EXPECT_FALSE(papp::bundle_for_executable("/usr/bin/launcher", b));
  EXPECT_FALSE(papp::bundle_for_executable("/Contents/MacOS/launcher", b));
  EXPECT_FALSE(papp::bundle_for_executable("launcher", b));
  // The test program itself is no bundle's.
  EXPECT_EQ(papp::main_bundle(), nullptr);
  EXPECT_EQ(papp::executable_path().substr(papp::executable_path().rfind('/') + 1), papp::process_name());
}

TEST(PlatformBundle, ProgramOfABundle)
{
  Scratch s;
  fs::path app = s.dir / "Game.app";
  // With only "zz" in Contents/MacOS that program is chosen; once a program with the bundle's own
  // name ("Game") is present it wins, a trailing slash makes no difference, and a missing bundle
  // gives "".
  write_script(app / "Contents/MacOS/zz", "exit 0");
  EXPECT_EQ(papp::bundle_program(app), (app / "Contents/MacOS/zz").string());
  write_script(app / "Contents/MacOS/Game", "exit 0");
  EXPECT_EQ(papp::bundle_program(app.string() + "/"), (app / "Contents/MacOS/Game").string());
  EXPECT_EQ(papp::bundle_program(s.dir / "none.app"), "");
  papp::launch_set_record_only(false);
  std::string error;
  // Opening a bundle that does not exist fails and fills in the error text.
  EXPECT_FALSE(papp::open_application((s.dir / "none.app").string(), false, &error));
  EXPECT_FALSE(error.empty());
}

TEST(PlatformBundle, NibLoaderCanBeExchanged)
{
  EXPECT_FALSE(papp::bundle_load_nib_named("MainMenu", nullptr));
  papp::NibLoader old = papp::bundle_exchange_nib_loader([](const char *name, void *) { return name == nullptr; });
  EXPECT_TRUE(papp::bundle_load_nib_named(nullptr, nullptr));
  EXPECT_FALSE(papp::bundle_load_nib_named("MainMenu", nullptr));
  papp::bundle_exchange_nib_loader(old);
  EXPECT_FALSE(papp::bundle_load_nib_named(nullptr, nullptr));
}

TEST(PlatformLocale, RegionOfALocaleName)
{
  struct
  {
    const char *name, *region;
  } cases[] = {{"de_DE.UTF-8", "DE"}, {"en_US", "US"}, {"pt_BR@euro", "BR"}, {"C", ""}, {"POSIX", ""}, {"en", ""},
    {"", ""}, {"sr_RS.UTF-8@latin", "RS"}, {"x_", ""}};
  for (const auto &c : cases)
    EXPECT_EQ(papp::locale_country_of(c.name), c.region) << c.name;
  // LC_ALL wins over LANG; once LC_ALL is removed, the region comes from LANG.
  setenv("LC_ALL", "fr_CA.UTF-8", 1);
  setenv("LANG", "de_DE", 1);
  EXPECT_EQ(papp::locale_country_code(), "CA");
  unsetenv("LC_ALL");
  EXPECT_EQ(papp::locale_country_code(), "DE");
}

TEST(PlatformScreen, SizeAndModesFromSettings)
{
  setenv("VELKRIN_SCREEN", "2560x1440", 1);
  // Spaces around entries are ignored, a malformed entry is skipped and the order is kept.
  setenv("VELKRIN_DISPLAY_MODES", "1280x720, 2560x1440,bad,800x600", 1);
  papp::screen_reset();
  int w = 0, h = 0;
  EXPECT_TRUE(papp::screen_main_size(w, h));
  EXPECT_EQ(w, 2560);
  EXPECT_EQ(h, 1440);
  EXPECT_EQ(papp::display_modes(), (std::vector<std::pair<int, int>>{{1280, 720}, {2560, 1440}, {800, 600}}));
  // "none" means there is no main screen: the size call fails, sets the width to 0 and the list of
  // modes is empty; without the setting the size falls back to a width of 1920.
  setenv("VELKRIN_SCREEN", "none", 1);
  unsetenv("VELKRIN_DISPLAY_MODES");
  papp::screen_reset();
  EXPECT_FALSE(papp::screen_main_size(w, h));
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(papp::display_modes().empty());
  unsetenv("VELKRIN_SCREEN");
  papp::screen_reset();
  EXPECT_TRUE(papp::screen_main_size(w, h));
  EXPECT_EQ(w, 1920);
}
}  // namespace
