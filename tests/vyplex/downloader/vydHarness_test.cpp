// The harness as a child process: killed with SIGKILL in the middle of a download it
// starts again from what it had, and a file size limit (a full disk) is reported as a
// space error without losing what was on disk.
#include "downloadTestUtil.h"
#include "vyplex/base/oddFiles.h"
#include "vyplex/base/vyStrings.h"

#include <gtest/gtest.h>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <csignal>
#include <cstring>
#include <functional>
#include <cstdio>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
VydFixture mid_game()
{
  VydFixture fx;
  fx.pieceLength = 65536;
  fx.files = {fixture_file("data/big.bin", 1500000), fixture_file("data/mid.bin", 600000),
    fixture_file("small.txt", 1000)};
  return fx;
}

// How a harness child is started.
struct ChildSetup
{
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // The child's standard error comes through the same pipe (its messages).
  bool mergeErr = false;
  // The library's log lines come through the same pipe too (VYD_HARNESS_LOG): they tell
  // which stage the download is in.
  bool libraryLog = false;
  // When the test runs as root, the child gives up the capabilities that pass over file
  // modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): a read-only folder holds for it too. It
  // stays root, so it reaches the harness wherever the build lies, even where no other
  // user may enter.
  bool obeyFileModes = false;
};

// A running harness with its standard output readable line by line.
struct Child
{
  pid_t pid = -1;
  FILE *out = nullptr;

  Child(const std::vector<std::string> &args, const ChildSetup &setup = {})
  {
    const rlim_t fileSizeLimit = setup.fileSizeLimit;
    const bool mergeErr = setup.mergeErr || setup.libraryLog;
    // Everything the child needs is made before fork: other threads of this process (the
    // web seed's) may hold the allocator's lock, so the child only calls async-signal-safe
    // functions until it execs.
    std::string path = VYD_HARNESS_PATH;
    std::vector<char *> argv;
    argv.push_back(path.data());
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const char *log = std::getenv("VYD_TEST_HARNESS_LOG");
    const int logFd = log ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      env.emplace_back(*e);
    if (logFd >= 0 || setup.libraryLog)
      env.emplace_back("VYD_HARNESS_LOG=1");
    const bool dropOverrides = setup.obeyFileModes && geteuid() == 0;
    std::vector<char *> envp;
    for (auto &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid = fork();
    if (pid == 0)
    {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (fileSizeLimit != RLIM_INFINITY)
      {
        // The signal keeps its default action: the harness must turn a write past the
        // limit into a space error itself.
        signal(SIGXFSZ, SIG_DFL);
        rlimit r{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      // Root's exec gives the program every capability of the bounding set (and the
      // inheritable ones, normally none): one dropped from the bounding set here is gone in
      // the harness.
      if (dropOverrides &&
          (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
        _exit(126);
      if (mergeErr)
        dup2(1, 2);
      else if (logFd >= 0)
        dup2(logFd, 2);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (logFd >= 0)
      close(logFd);
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Child()
  {
    if (pid > 0)
    {
      kill(pid, SIGKILL);
      wait();
    }
    if (out)
      fclose(out);
  }
  // Reads lines until one satisfies the predicate (false at the end of the output).
  template <class Pred>
  bool readUntil(Pred pred, std::string *all = nullptr)
  {
    char line[1024];
    while (out && std::fgets(line, sizeof line, out))
    {
      if (all)
        *all += line;
      if (pred(std::string(line)))
        return true;
    }
    return false;
  }
  // Everything the child prints until it ends, and its exit code; -2 (and the child
  // killed) when it has not ended within the guard.
  int finish(std::string &all, int guardMs = 60000)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    const int fd = out ? fileno(out) : -1;
    char buf[4096];
    while (fd >= 0)
    {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0)
      {
        kill(pid, SIGKILL);
        wait();
        return -2;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0)
        continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0)
        break;
      all.append(buf, size_t(n));
    }
    // The output has ended: the child is leaving.
    while (std::chrono::steady_clock::now() < until)
    {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid)
      {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd none{-1, 0, 0};
      poll(&none, 0, 10);
    }
    kill(pid, SIGKILL);
    wait();
    return -2;
  }
  int wait()
  {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
    {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
  }
};

double percent_of(const std::string &line)
{
  if (line.rfind("downloading", 0) != 0)
    return -1;
  return std::atof(line.c_str() + 11);
}

std::vector<std::string> harness_args(PublishedGame &game)
{
  return {"--local", "--port", "0", "--home", game.tmp.path("home").str(), "--seed", game.server->url("/"),
    game.install.str()};
}

// The middle game with times, as version 1.0 and as version 2.0, in which only
// data/mid.bin changed.
VydFixture timed_mid_game(bool second)
{
  VydFixture fx = mid_game();
  for (VydFixtureFile &f : fx.files)
    f.mtime = 1600000000;
  if (second)
  {
    fx.version = "2.0";
    fx.files[1].size = 600001;
    fx.files[1].mtime = 1700000000;
  }
  return fx;
}

// Version 2.0 published, version 1.0 installed with its manifest as the previous one, and
// a FIFO where the unchanged data/big.bin belongs: what an update (--update) finds.
struct UpdateOverAFifo
{
  PublishedGame game{timed_mid_game(true)};
  UpdateOverAFifo()
  {
    EXPECT_TRUE(vyd_fixture_write(timed_mid_game(false), game.install, vyd_old_manifest_path(game.manifest)));
    const VyPath big = game.install.join("data/big.bin");
    EXPECT_TRUE(vy_delete_file(big));
    EXPECT_TRUE(make_odd_file(big, OddFile::fifo));
  }
  std::vector<std::string> args()
  {
    std::vector<std::string> a = harness_args(game);
    a.insert(a.begin(), "--update");
    return a;
  }
};

// A FIFO, a socket and, where mknod is allowed, a character device where the game's three
// files belong before the first install.
struct InstallOverOddFiles
{
  PublishedGame game{mid_game()};
  InstallOverOddFiles()
  {
    EXPECT_TRUE(vy_create_folders(game.install.join("data")));
    EXPECT_TRUE(make_odd_file(game.install.join("data/big.bin"), OddFile::fifo));
    EXPECT_TRUE(make_odd_file(game.install.join("data/mid.bin"), OddFile::socket));
    make_odd_file(game.install.join("small.txt"), OddFile::device);
  }
};
} // namespace

TEST(VydHarness, KilledInTheMiddleItResumesWithoutFetchingAgainWhatItHad)
{
  // Slow enough that the resumed run, with about half the game left, downloads for
  // several seconds and prints its byte counts.
  PublishedGame game(mid_game(), 150000);
  const uint64_t total = 1500000 + 600000 + 1000;
  {
    Child child(harness_args(game));
    ASSERT_GT(child.pid, 0);
    std::string seen;
    // Killed past half way: whole pieces on disk then clearly outweigh the ones still in
    // flight, however slowly a loaded machine writes them.
    ASSERT_TRUE(child.readUntil([](const std::string &l) { return percent_of(l) >= 50; }, &seen)) << seen;
    kill(child.pid, SIGKILL);
    child.wait();
  }
  const uint64_t first = game.server->rangeBytes();
  ASSERT_GT(first, 0u);
  ASSERT_NE(game.verify(), "");
  Child again(harness_args(game));
  std::string seen;
  EXPECT_TRUE(again.readUntil([](const std::string &l) { return l == "done\n"; }, &seen)) << seen;
  EXPECT_TRUE(again.readUntil([](const std::string &l) { return l.rfind("summary: ", 0) == 0; }, &seen)) << seen;
  EXPECT_EQ(again.wait(), 0) << seen;
  EXPECT_EQ(game.verify(), "");
  // The progress lines of the resumed run count the whole game: bytes done of the
  // total, rate, time left; the first of them starts from what the first run had.
  const std::regex line(R"(downloading +([0-9.]+)%  [0-9.]+ [KMG]?B of 2\.0 MB  [0-9.]+ MB/s  left [-0-9:]+  peers \d+  seeds \d+)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(seen, m, line)) << seen;
  EXPECT_GE(std::atof(m[1].str().c_str()), 25.0) << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex(R"(summary: 2\.0 MB game, [0-9.]+ [KMG]?B fetched in \d+:\d\d, average [0-9.]+ MB/s)"))) << seen;
  // What the first run wrote and verified is not asked for again: the second run
  // fetched clearly less than the whole game.
  const uint64_t second = game.server->rangeBytes() - first;
  EXPECT_LT(second, total - total / 5) << "first " << first << " second " << second;
}

TEST(VydHarness, AFullDiskIsASpaceErrorAndLosesNothing)
{
  PublishedGame game(mid_game());
  {
    ChildSetup limited;
    limited.fileSizeLimit = 1000000;
    Child child(harness_args(game), limited);
    std::string seen;
    EXPECT_TRUE(child.readUntil([](const std::string &l) { return l.rfind("error 2 ", 0) == 0; }, &seen)) << seen;
    EXPECT_EQ(child.wait(), 2) << seen;
  }
  // The file that could not grow is left empty. Resume data taken while its writes were
  // failing may claim blocks of it (the library counts blocks still being written as on
  // disk): here the first piece, whole. The next run must not hash it from the empty
  // file (a disk error) but fetch it again.
  ASSERT_LT(vy_file_size(game.install.join("data/big.bin")), 1500000);
  {
    const lt::torrent_info torrent(lt::span<const char>(game.out.manifest.data(), std::ptrdiff_t(game.out.manifest.size())),
      lt::from_span);
    lt::add_torrent_params claim;
    claim.info_hashes = torrent.info_hashes();
    lt::bitfield blocks(torrent.piece_length() / 16384, true);
    claim.unfinished_pieces.emplace(lt::piece_index_t(0), blocks);
    const std::vector<char> bytes = lt::write_resume_data_buf(claim);
    ASSERT_TRUE(vy_write_file(vyd_resume_path(game.manifest), std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  // The next run, with room, completes; what the first one had stays valid.
  Child again(harness_args(game));
  std::string seen;
  EXPECT_TRUE(again.readUntil([](const std::string &l) { return l == "done\n"; }, &seen)) << seen;
  EXPECT_EQ(again.wait(), 0) << seen;
  EXPECT_EQ(game.verify(), "");
}

TEST(VydHarness, StoppedBySignalItKeepsResumeDataAndTheNextRunUsesIt)
{
  PublishedGame game(mid_game(), 400000);
  {
    Child child(harness_args(game));
    std::string seen;
    ASSERT_TRUE(child.readUntil([](const std::string &l) { return percent_of(l) >= 20; }, &seen)) << seen;
    // A pause and a resume on the way.
    kill(child.pid, SIGUSR1);
    EXPECT_TRUE(child.readUntil([](const std::string &l) { return l == "paused\n"; }, &seen)) << seen;
    kill(child.pid, SIGUSR1);
    EXPECT_TRUE(child.readUntil([](const std::string &l) { return l == "resumed\n"; }, &seen)) << seen;
    kill(child.pid, SIGINT);
    EXPECT_TRUE(child.readUntil([](const std::string &l) { return l == "stopping\n"; }, &seen)) << seen;
    EXPECT_EQ(child.wait(), 130) << seen;
  }
  // The stop paused the torrent and kept the library's resume data for the manifest.
  ASSERT_TRUE(vy_exists(vyd_resume_path(game.manifest)));
  const uint64_t first = game.server->rangeBytes();
  Child again(harness_args(game));
  std::string seen;
  EXPECT_TRUE(again.readUntil([](const std::string &l) { return l == "done\n"; }, &seen)) << seen;
  EXPECT_EQ(again.wait(), 0) << seen;
  EXPECT_EQ(game.verify(), "");
  EXPECT_FALSE(vy_exists(vyd_resume_path(game.manifest)));
  EXPECT_LT(game.server->rangeBytes() - first, uint64_t(1500000 + 600000 + 1000));
}

namespace
{
struct Outcome
{
  int code = -1;
  std::string output; // standard output and error
};

Outcome run_harness(const std::vector<std::string> &args, int guardMs = 60000, ChildSetup setup = {})
{
  setup.mergeErr = true;
  Child child(args, setup);
  Outcome o;
  o.code = child.finish(o.output, guardMs);
  return o;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(VydHarness, MisuseAndUnusableManifestsEndAtOnceWithTheirCodesAndReasons)
{
  PublishedGame game(mid_game());
  const std::string home = game.tmp.path("home").str();
  const std::string folder = game.install.str();
  // A manifest cut in half.
  const VyPath cutFolder = game.tmp.path("cut");
  vy_create_folders(cutFolder);
  const std::string whole = game.out.manifest;
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(cutFolder, "game"), whole.substr(0, whole.size() / 2)));
  // A manifest that is an endless device, and one that is a FIFO nobody writes.
  const VyPath zeroFolder = game.tmp.path("zero"), fifoFolder = game.tmp.path("fifo");
  vy_create_folders(zeroFolder);
  vy_create_folders(fifoFolder);
  ASSERT_EQ(symlink("/dev/zero", vyd_manifest_path(zeroFolder, "game").c_str()), 0);
  ASSERT_EQ(mkfifo(vyd_manifest_path(fifoFolder, "game").c_str(), 0600), 0);
  // Manifests the reader refuses for one entry: a file of no length, a name leading out, a
  // name the torrent library would store otherwise (it drops the right-to-left override).
  const VyPath emptyEntry = game.tmp.path("empty-entry"), outsideEntry = game.tmp.path("outside-entry");
  const VyPath storedEntry = game.tmp.path("stored-entry");
  {
    VydFixture fx = mid_game();
    fx.files[1].length = 0;
    ASSERT_TRUE(vyd_fixture_write(fx, game.tmp.path("unused1"), vyd_manifest_path(emptyEntry, "game")));
    fx = mid_game();
    fx.files[2].rawPath = {"..", "small.txt"};
    ASSERT_TRUE(vyd_fixture_write(fx, game.tmp.path("unused2"), vyd_manifest_path(outsideEntry, "game")));
    fx = mid_game();
    fx.files[2].rawPath = {"evil\xE2\x80\xAEtxt.exe"};
    ASSERT_TRUE(vyd_fixture_write(fx, game.tmp.path("unused3"), vyd_manifest_path(storedEntry, "game")));
  }
  struct Case
  {
    const char *name;
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;
  } cases[] = {
    {"seed of another scheme", {"--seed", "ftp://127.0.0.1/", folder}, 1, {"bad seed URL", "ftp://127.0.0.1/"}},
    {"seed port out of range", {"--seed", "http://127.0.0.1:99999/", folder}, 1, {"bad seed URL", "99999"}},
    {"seed port zero", {"--seed", "http://127.0.0.1:0/", folder}, 1, {"bad port"}},
    {"seed port not a number", {"--seed", "http://127.0.0.1:8o/", folder}, 1, {"bad seed URL"}},
    {"listen port not a number", {"--port", "12ab", folder}, 1, {"bad port \"12ab\""}},
    {"listen port out of range", {"--port", "70000", folder}, 1, {"bad port"}},
    {"peer without port", {"--peer", "127.0.0.1", folder}, 1, {"bad peer"}},
    {"unknown option", {"--fast", folder}, 1, {"unknown option --fast"}},
    {"no folder", {"--local"}, 1, {"no project folder"}},
    {"mistyped name", {"--local", "--port", "0", "--home", home, "--name", "gmae", folder}, 4,
      {"manifest not found: " + vyd_manifest_path(game.install, "gmae").str()}},
    {"mistyped name, check", {"--check", "--home", home, "--name", "gmae", folder}, 4, {"manifest not found"}},
    {"missing folder", {"--home", home, game.tmp.path("nowhere").str()}, 4, {"project folder not found"}},
    {"truncated manifest", {"--local", "--port", "0", "--home", home, cutFolder.str()}, 4,
      {"not a valid manifest", vyd_manifest_path(cutFolder, "game").str()}},
    {"manifest is /dev/zero", {"--local", "--port", "0", "--home", home, zeroFolder.str()}, 4,
      {"not a regular file: " + vyd_manifest_path(zeroFolder, "game").str()}},
    {"manifest is a FIFO", {"--check", "--home", home, fifoFolder.str()}, 4,
      {"not a regular file: " + vyd_manifest_path(fifoFolder, "game").str()}},
    // The reader's reason, naming the entry, in the harness's own message.
    {"an entry of no length", {"--local", "--port", "0", "--home", home, emptyEntry.str()}, 4,
      {"not a valid manifest (", "file size", "#1 data/mid.bin", vyd_manifest_path(emptyEntry, "game").str()}},
    {"an entry naming a file outside", {"--check", "--home", home, outsideEntry.str()}, 4,
      {"not a valid manifest (", "../small.txt", "#2", vyd_manifest_path(outsideEntry, "game").str()}},
    {"an entry the torrent library stores otherwise", {"--check", "--home", home, storedEntry.str()}, 4,
      {"not a valid manifest (", "evil\xE2\x80\xAEtxt.exe", "eviltxt.exe", vyd_manifest_path(storedEntry, "game").str()}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const Outcome o = run_harness(c.args, 30000);
    EXPECT_EQ(o.code, c.code) << o.output;
    for (const std::string &text : c.says)
      EXPECT_TRUE(contains(o.output, text)) << text << " not in: " << o.output;
  }
  // Nothing of the game was asked for by any of them.
  EXPECT_EQ(game.server->requests(), 0u);
}

TEST(VydHarness, HelpListsOptionsExitCodesAndSignals)
{
  const Outcome o = run_harness({"--help"});
  EXPECT_EQ(o.code, 0);
  for (const char *text : {"--seed URL", "--check", "--update", "--stall-timeout", "--start-timeout", "exit codes", "130", "SIGINT",
         "SIGTERM", "SIGUSR1", "a second one exits at once"})
    EXPECT_TRUE(contains(o.output, text)) << text;
}

TEST(VydHarness, ASeedThatRefusesOrLacksTheGameFailsPromptlyWithItsReason)
{
  PublishedGame game(mid_game());
  // A port nothing listens on: a listening socket closed again.
  testsupport::WebSeedServer gone(game.seedRoot.str());
  ASSERT_TRUE(gone.start());
  const std::string refusing = gone.url("/");
  gone.stop();
  struct Case
  {
    const char *name;
    std::string seed;
    int code;
    std::vector<std::string> says;
  } cases[] = {
    {"connection refused", refusing, 5, {refusing, "Connection refused"}},
    {"404", game.server->url("/elsewhere/"), 6, {"HTTP 404", game.server->url("/elsewhere/")}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const Outcome o = run_harness({"--local", "--port", "0", "--home", game.tmp.path("home").str(), "--seed", c.seed,
                                    "--stall-timeout", "600", game.install.str()},
      90000);
    EXPECT_EQ(o.code, c.code) << o.output;
    for (const std::string &text : c.says)
      EXPECT_TRUE(contains(o.output, text)) << text << " not in: " << o.output;
    EXPECT_TRUE(contains(o.output, "summary: ")) << o.output;
  }
  EXPECT_NE(game.verify(), "");
}

TEST(VydHarness, CheckEndsWithIntactChangedAndMissingFiles)
{
  PublishedGame game(mid_game());
  const auto args = harness_args(game);
  {
    const Outcome o = run_harness(args);
    ASSERT_EQ(o.code, 0) << o.output;
  }
  auto check = [&] {
    return run_harness({"--check", "--local", "--port", "0", "--home", game.tmp.path("home").str(), game.install.str()});
  };
  {
    const Outcome o = check();
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_FALSE(contains(o.output, "broken")) << o.output;
    EXPECT_TRUE(contains(o.output, "summary: ")) << o.output;
  }
  // Four bytes changed in place: same size, same time.
  const VyPath mid = game.install.join("data/mid.bin");
  const int64_t mtime = vy_file_mtime(mid);
  {
    const int fd = open(mid.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\xde\xad\xbe\xef", 4, 300000), 4);
    close(fd);
    ASSERT_TRUE(vy_set_file_mtime(mid, mtime));
  }
  {
    const Outcome o = check();
    EXPECT_EQ(o.code, 3) << o.output;
    EXPECT_TRUE(contains(o.output, "broken data/mid.bin (content differs)")) << o.output;
    EXPECT_FALSE(contains(o.output, "broken data/big.bin")) << o.output;
  }
  // A missing file: its documented code, at once.
  ASSERT_TRUE(vy_delete_file(game.install.join("small.txt")));
  {
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = check();
    EXPECT_EQ(o.code, 3) << o.output;
    EXPECT_TRUE(contains(o.output, "broken small.txt")) << o.output;
    EXPECT_TRUE(contains(o.output, "broken data/mid.bin")) << o.output;
    // Well before the old ten seconds of waiting for an action that never reports.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  }
}

// A FIFO, socket or device where a game file belongs neither holds up the check of the
// files nor stays: an update over a FIFO where an unchanged file belongs, and a first install
// over several such files, end done with the game's files in place.
TEST(VydHarness, OddFilesWhereGameFilesBelongEndDoneWithTheGamesFiles)
{
  {
    SCOPED_TRACE("a FIFO where an unchanged file belongs, at --update");
    UpdateOverAFifo update;
    const Outcome o = run_harness(update.args());
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(update.game.verify(), "");
  }
  {
    SCOPED_TRACE("several odd files, at install");
    InstallOverOddFiles install;
    const Outcome o = run_harness(harness_args(install.game));
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(install.game.verify(), "");
  }
}

TEST(VydHarness, AFileThatCannotBeWrittenIsNamedWithItsReason)
{
  PublishedGame game(mid_game());
  // A plain file where the game needs its folder "data".
  ASSERT_TRUE(vy_write_string_file(game.install.join("data"), "in the way"));
  const Outcome o = run_harness(harness_args(game));
  EXPECT_EQ(o.code, 2) << o.output;
  EXPECT_TRUE(contains(o.output, "cannot write " + game.install.join("data").str())) << o.output;
  EXPECT_TRUE(contains(o.output, "Not a directory")) << o.output;
}

// A game folder the harness may not write to: the access error names the folder and the
// system's reason, not the code alone.
TEST(VydHarness, AReadOnlyGameFolderIsNamedWithTheSystemsReason)
{
  PublishedGame game(mid_game());
  const VyPath home = game.tmp.path("home");
  ASSERT_TRUE(vy_create_folders(home));
  ASSERT_EQ(chmod(game.install.c_str(), 0555), 0);
  // Root writes anywhere: as root the harness runs without the capabilities that let it.
  ChildSetup setup;
  setup.obeyFileModes = true;
  const Outcome o = run_harness({"--local", "--port", "0", "--home", home.str(), game.install.str()}, 60000, setup);
  chmod(game.install.c_str(), 0755);
  EXPECT_EQ(o.code, 2) << o.output;
  EXPECT_TRUE(contains(o.output, "error 1 (access denied): cannot write " + game.install.str() + ": " + std::strerror(EACCES)))
    << o.output;
}

namespace
{
// A small game whose a.bin shrinks from 138 bytes in version 1 to 18 in version 2, and whose
// readme.txt keeps its size but changes; b.bin and data/c.bin stay as they are.
VydFixture shrinking_game(int version)
{
  VydFixture fx;
  fx.version = version == 1 ? "1.0" : "2.0";
  const int64_t time = version == 1 ? 1600000000 : 1700000000;
  fx.files = {fixture_file("a.bin", version == 1 ? 138 : 18), fixture_file("b.bin", 5000),
    fixture_file("data/c.bin", 300000), fixture_file("readme.txt", 0)};
  fx.files[3].size = -1;
  fx.files[3].data = version == 1 ? "version 1\n" : "version 2\n";
  fx.files[1].mtime = fx.files[2].mtime = 1600000000;
  fx.files[0].mtime = fx.files[3].mtime = time;
  return fx;
}
} // namespace

// What was in the game folder before never outlasts the download: a file longer than its
// entry ends at the entry's size, whether it was there before an install, is the older and
// longer version of a file an update shrinks, or is the copy a hard link was replaced by.
// Each run says done only of the whole game.
TEST(VydHarness, FilesLongerThanTheirEntriesAreCutToThem)
{
  const std::string before = vyd_fixture_content("old a.bin", 138);
  const std::string outsideText = "36 bytes of a file outside the game!";
  ASSERT_EQ(outsideText.size(), 36u);
  const struct
  {
    const char *name;
    bool update;
    // Lays out the game folder before the run.
    std::function<void(PublishedGame &)> prepare;
  } cases[] = {
    {"an install over a longer file", false,
      [&](PublishedGame &g) { ASSERT_TRUE(vy_write_string_file(g.install.join("a.bin"), before)); }},
    {"an update where a file shrinks", true,
      [](PublishedGame &g) {
        ASSERT_TRUE(vyd_fixture_write(shrinking_game(1), g.install, vyd_old_manifest_path(g.manifest)));
        ASSERT_EQ(vy_file_size(g.install.join("a.bin")), 138);
      }},
    {"a hard link replaced by its own copy", false,
      [&](PublishedGame &g) {
        ASSERT_TRUE(vy_write_string_file(g.tmp.path("outside.txt"), outsideText));
        ASSERT_EQ(link(g.tmp.path("outside.txt").c_str(), g.install.join("readme.txt").c_str()), 0);
      }},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    PublishedGame game(shrinking_game(2));
    ASSERT_NO_FATAL_FAILURE(c.prepare(game));
    std::vector<std::string> args = harness_args(game);
    if (c.update)
      args.insert(args.begin(), "--update");
    ChildSetup setup;
    setup.libraryLog = true;
    const Outcome o = run_harness(args, 60000, setup);
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_TRUE(contains(o.output, "\ndone\n")) << o.output;
    EXPECT_EQ(game.verify(), "");
    EXPECT_EQ(vy_file_size(game.install.join("a.bin")), 18);
    EXPECT_EQ(vy_file_size(game.install.join("readme.txt")), 10);
    // The hard link's other name, outside the game, is left as it was.
    std::vector<uint8_t> outside;
    if (vy_read_file(game.tmp.path("outside.txt"), outside))
    {
      EXPECT_EQ(std::string(outside.begin(), outside.end()), outsideText);
      EXPECT_TRUE(contains(o.output, "Hard link " + game.install.join("readme.txt").str() + " replaced by a copy of its own"))
        << o.output;
    }
  }
}

// An error names the file escaped once (the game folder's name holds a tab here) and says
// what stands in the way before the system's reason: a hard link that needs a copy of its
// own, and no side folder to make it in.
TEST(VydHarness, AnErrorSaysWhatStandsInTheWayAndShowsTheNameEscaped)
{
  PublishedGame game(shrinking_game(2));
  const VyPath folder = game.tmp.path("odd\tname").join("game");
  ASSERT_TRUE(vy_create_folders(folder));
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(folder, "game"), game.out.manifest));
  ASSERT_TRUE(vy_write_string_file(folder.join(".vydcopy"), "a file in the side folder's place"));
  ASSERT_TRUE(vy_write_string_file(game.tmp.path("outside.txt"), "outside"));
  ASSERT_EQ(link(game.tmp.path("outside.txt").c_str(), folder.join("readme.txt").c_str()), 0);
  const Outcome o = run_harness({"--local", "--port", "0", "--home", game.tmp.path("home").str(), "--seed",
    game.server->url("/"), folder.str()});
  EXPECT_EQ(o.code, 2) << o.output;
  const std::string shown = game.tmp.path().str() + "/odd\\tname/game/readme.txt";
  EXPECT_TRUE(contains(o.output, "error 1 (access denied): cannot write " + shown +
                                   ": the side folder .vydcopy is not a folder: " + std::strerror(EEXIST) + "\n"))
    << o.output;
}

TEST(VydHarness, SigtermStopsAndASecondSignalEndsTheProgramAtOnce)
{
  PublishedGame game(mid_game(), 200000);
  for (bool twice : {false, true})
  {
    SCOPED_TRACE(twice ? "two signals" : "one signal");
    Child child(harness_args(game));
    std::string seen;
    ASSERT_TRUE(child.readUntil([](const std::string &l) { return percent_of(l) >= 5; }, &seen)) << seen;
    kill(child.pid, SIGTERM);
    if (twice)
      kill(child.pid, SIGINT);
    std::string rest;
    EXPECT_EQ(child.finish(rest, 30000), 130) << seen << rest;
  }
}

namespace
{
// A listening socket on 127.0.0.1 that takes connections and never answers.
struct SilentSeed
{
  int fd = -1;
  std::vector<int> taken;
  std::string url;
  SilentSeed()
  {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  }
  ~SilentSeed()
  {
    for (int c : taken)
      close(c);
    close(fd);
  }
  // Waits (bounded) for a connection and keeps it open.
  bool take(int guardMs)
  {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, guardMs) != 1)
      return false;
    const int c = accept(fd, nullptr, nullptr);
    if (c < 0)
      return false;
    taken.push_back(c);
    return true;
  }
};
} // namespace

// The seeds are asked at once, and a stop signal ends their probes at once: a seed that
// takes the connection and never answers holds nothing up.
TEST(VydHarness, TheSeedProbesRunAtOnceAndAStopEndsThem)
{
  PublishedGame game(mid_game());
  SilentSeed one, two;
  ASSERT_FALSE(one.url.empty());
  ASSERT_FALSE(two.url.empty());
  Child child({"--local", "--port", "0", "--home", game.tmp.path("home").str(), "--seed", one.url, "--seed", two.url,
    game.install.str()});
  // Both asked before either could have timed out.
  ASSERT_TRUE(one.take(10000));
  ASSERT_TRUE(two.take(10000));
  const auto signalled = std::chrono::steady_clock::now();
  kill(child.pid, SIGINT);
  std::string seen;
  EXPECT_EQ(child.finish(seen, 30000), 130) << seen;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5)) << seen;
  EXPECT_EQ(game.server->requests(), 0u);
}

// The summary counts what came over the wire in this run, read when the download ends; the
// pause of the shutdown after it is not reported.
TEST(VydHarness, TheSummaryCountsTheBytesFetchedAndNothingFollowsIt)
{
  PublishedGame game(mid_game());
  const Outcome o = run_harness(harness_args(game));
  ASSERT_EQ(o.code, 0) << o.output;
  const size_t summary = o.output.find("summary: ");
  ASSERT_NE(summary, std::string::npos) << o.output;
  const std::string fetched = vy_format_size(int64_t(game.server->rangeBytes()), " GB", " MB", " KB", " B");
  EXPECT_TRUE(contains(o.output.substr(summary), "game, " + fetched + " fetched in ")) << fetched << "\n" << o.output;
  EXPECT_FALSE(contains(o.output.substr(summary), "paused")) << o.output;
  EXPECT_EQ(game.verify(), "");
}

// A seed whose files are not the game's: its data fails the hash check, which is what the
// harness reports.
TEST(VydHarness, ASeedSendingBadDataIsReportedAsBadData)
{
  PublishedGame game(mid_game());
  for (const VyPath &file : vy_find_files(game.seedRoot, "*", true))
  {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(vy_read_file(file, bytes));
    for (uint8_t &b : bytes)
      b = uint8_t(b ^ 0x5a);
    ASSERT_TRUE(vy_write_file(file, bytes));
  }
  const Outcome o = run_harness({"--local", "--port", "0", "--home", game.tmp.path("home").str(), "--seed",
    game.server->url("/"), "--stall-timeout", "3", game.install.str()});
  EXPECT_EQ(o.code, 7) << o.output;
  EXPECT_TRUE(contains(o.output, "the seeds sent bad data: ")) << o.output;
  EXPECT_FALSE(contains(o.output, "no data came")) << o.output;
}

namespace
{
// A manifest of `count` files of `size` bytes, written without hashing any data (no piece
// verifies): with many small files its reading takes seconds under the sanitizers, long
// enough to be stopped in the middle.
std::string large_manifest(size_t count, int64_t size = 100)
{
  auto str = [](const std::string &s) { return std::to_string(s.size()) + ":" + s; };
  std::string files = "l";
  const std::string digest(20, 'x');
  char name[32];
  for (size_t i = 0; i < count; ++i)
  {
    std::snprintf(name, sizeof name, "f%07zu.bin", i);
    files += "d6:lengthi" + std::to_string(size) + "e4:pathl" + str("d" + std::to_string(i / 1000)) + str(name) +
             "e4:sha1" + str(digest) + "e";
  }
  files += "e";
  const size_t pieces = size_t((int64_t(count) * size + 262143) / 262144);
  return "d4:infod5:files" + files + "4:name4:game12:piece lengthi262144e6:pieces" + str(std::string(pieces * 20, 'p')) +
         "e3:vypd7:project4:game7:version3:1.011:vyp_versioni2eee";
}

// True once the process catches SIGINT (its handler is in place).
bool catches_sigint(pid_t pid)
{
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f)
    return false;
  char line[256];
  bool harness = false, caught = false;
  while (std::fgets(line, sizeof line, f))
  {
    if (std::strncmp(line, "Name:", 5) == 0)
      harness = std::strstr(line, "vyd_harness") != nullptr;
    else if (std::strncmp(line, "SigCgt:", 7) == 0)
      caught = (std::strtoull(line + 7, nullptr, 16) >> (SIGINT - 1)) & 1;
  }
  std::fclose(f);
  return harness && caught;
}
} // namespace

// SIGINT ends the program promptly with its code whatever stage it is in: while it reads a
// large manifest, while the project reads it again (and the shared-file database with it),
// while the project builds the torrent description from it, during the download's
// preparation, during the check of the files on disk (also with a FIFO, socket or device
// where a game file belongs), during the seed probe, and during the download while the
// database reads a large manifest.
TEST(VydHarness, SigintEndsEveryStageWithinASecond)
{
  PublishedGame game(mid_game(), 100000);
  const VyPath large = game.tmp.path("large");
  vy_create_folders(large);
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(large, "game"), large_manifest(300000)));
  // Large enough that reading it and building its torrent take seconds under the sanitizers,
  // and that the preparation and the check after it span more than one once-a-second line
  // (40,000 files were prepared between two lines on a fast machine).
  const VyPath medium = game.tmp.path("medium");
  vy_create_folders(medium);
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(medium, "game"), large_manifest(100000)));
  // A game of 16 GB on disk whose check reads for seconds: its files are sparse (they take
  // no room), its digests made up (no piece verifies, every piece is read).
  const VyPath sparse = game.tmp.path("sparse");
  for (int i = 0; i < 16; ++i)
  {
    char name[32];
    std::snprintf(name, sizeof name, "d0/f%07d.bin", i);
    ASSERT_TRUE(vy_create_folders(sparse.join("d0")));
    const int fd = open(sparse.join(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
    close(fd);
  }
  ASSERT_TRUE(vy_write_string_file(vyd_manifest_path(sparse, "game"), large_manifest(16, int64_t(1) << 30)));
  UpdateOverAFifo update;
  InstallOverOddFiles install;
  SilentSeed silent;
  ASSERT_FALSE(silent.url.empty());
  const std::string home = game.tmp.path("home").str();
  // A home the shared-file database cannot use (a plain file): only the project reads the
  // large manifest, so the first ".vyp parsed" line after the action starts is its own.
  const std::string noDatabase = game.tmp.path("no-database").str();
  ASSERT_TRUE(vy_write_string_file(VyPath(noDatabase), "not a folder"));
  auto line_starts = [](const char *prefix, const char *orPrefix = nullptr) {
    return [prefix, orPrefix](Child &c, std::string &seen) {
      return c.readUntil(
        [prefix, orPrefix](const std::string &l) {
          return l.rfind(prefix, 0) == 0 || (orPrefix && l.rfind(orPrefix, 0) == 0);
        },
        &seen);
    };
  };
  struct Case
  {
    const char *stage;
    std::vector<std::string> args;
    std::function<bool(Child &, std::string &)> reached;
    bool libraryLog = false;
  } cases[] = {
    {"reading the manifest", {"--check", "--home", home, large.str()},
      [](Child &c, std::string &) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < until;)
          if (catches_sigint(c.pid))
            return true;
        return false;
      }},
    {"opening the project", {"--check", "--home", home, large.str()}, line_starts("unknown")},
    // The project has read the manifest; the torrent library builds its description of a
    // game of 300,000 files from it, seconds inside calls that cannot be interrupted.
    {"building the torrent description", {"--local", "--port", "0", "--home", noDatabase, large.str()},
      [](Child &c, std::string &seen) {
        return c.readUntil([](const std::string &l) { return l.rfind("Going to action", 0) == 0; }, &seen) &&
               c.readUntil([](const std::string &l) { return l.rfind(".vyp parsed for ", 0) == 0; }, &seen);
      },
      true},
    // A start limit of a second: reading the manifest and building its torrent take longer,
    // but they are work, not an action that did not start.
    // The preparation ends with the check of the files on disk: the first line of either.
    {"the download's preparation, started past a start limit of a second",
      {"--local", "--port", "0", "--home", noDatabase, "--start-timeout", "1", medium.str()},
      line_starts("preparing", "checking")},
    // The check of the files on disk, from its first line (the library's): of a game that
    // takes seconds to read, of an update with a FIFO where an unchanged file belongs, and of
    // a first install over a FIFO, a socket and a device.
    {"the check of the files", {"--local", "--port", "0", "--home", noDatabase, sparse.str()}, line_starts("Checking "),
      true},
    {"the check of the files, a FIFO where an unchanged file belongs at --update", update.args(),
      line_starts("Checking "), true},
    {"the check of the files, odd files at install", harness_args(install.game), line_starts("Checking "), true},
    {"the seed probe", {"--local", "--port", "0", "--home", home, "--seed", silent.url, game.install.str()},
      [&silent](Child &, std::string &) { return silent.take(30000); }},
    // The cases above recorded the large game in the shared-file database of the same home:
    // the download's database still reads its manifest when the signal comes.
    {"the download, the database reading", harness_args(game), line_starts("downloading")},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.stage);
    ChildSetup setup;
    setup.libraryLog = c.libraryLog;
    Child child(c.args, setup);
    std::string seen;
    ASSERT_TRUE(c.reached(child, seen)) << seen;
    const auto signalled = std::chrono::steady_clock::now();
    kill(child.pid, SIGINT);
    EXPECT_EQ(child.finish(seen, 60000), 130) << seen;
    // A second, and room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3)) << seen;
  }
}
