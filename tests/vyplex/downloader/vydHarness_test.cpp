// The harness as a child process: killed with SIGKILL in the middle of a download it
// starts again from what it had, and a file size limit (a full disk) is reported as a
// space error without losing what was on disk.
#include "downloadTestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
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

// A running harness with its standard output readable line by line.
struct Child
{
  pid_t pid = -1;
  FILE *out = nullptr;

  Child(const std::vector<std::string> &args, rlim_t fileSizeLimit = RLIM_INFINITY)
  {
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
    if (logFd >= 0)
      env.emplace_back("VYD_HARNESS_LOG=1");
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
        // Writes past the limit fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      if (logFd >= 0)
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
} // namespace

TEST(VydHarness, KilledInTheMiddleItResumesWithoutFetchingAgainWhatItHad)
{
  PublishedGame game(mid_game(), 400000);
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
  EXPECT_EQ(again.wait(), 0) << seen;
  EXPECT_EQ(game.verify(), "");
  // What the first run wrote and verified is not asked for again: the second run
  // fetched clearly less than the whole game.
  const uint64_t second = game.server->rangeBytes() - first;
  EXPECT_LT(second, total - total / 5) << "first " << first << " second " << second;
}

TEST(VydHarness, AFullDiskIsASpaceErrorAndLosesNothing)
{
  PublishedGame game(mid_game());
  {
    Child child(harness_args(game), 1000000);
    std::string seen;
    EXPECT_TRUE(child.readUntil([](const std::string &l) { return l.rfind("error 2 ", 0) == 0; }, &seen)) << seen;
    EXPECT_EQ(child.wait(), 2) << seen;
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
