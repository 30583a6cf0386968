// The download benchmarks interrupted: they stop their web seed (nginx) and remove their
// scratch folder on SIGINT and SIGTERM, and two runs at once never share a scratch folder.
#if defined(VYD_DOWNLOAD_BENCH_PATH) && defined(VYD_MANY_FILES_BENCH_PATH)

#include "vyplex/base/tempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Names in the folder other than "." and ".."; empty when the folder cannot be opened.
std::vector<std::string> entries(const std::string &folder)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A process that exists and has not ended (a zombie has ended).
bool alive(pid_t pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return false;
  // The state field comes after the last ')', because the command name in parentheses may hold ')'
  // or spaces; text[close + 2] skips the ')' and the space.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
  std::vector<pid_t> out;
  for (const std::string &name : entries("/proc"))
  {
    // Only all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text;
    if (!std::getline(stat, text))
      continue;
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    int ppid = 0;
    // Reads the state and the parent pid that follow the command name.
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(pid_t(std::atoi(name.c_str())));
  }
  return out;
}

// Forks a benchmark child with TMPDIR set to the test folder, so its scratch folder lands there;
// 1000 repetitions keep it running until signalled. The child exits 126 if it cannot silence its
// output, or 127 if exec fails.
pid_t start(const std::string &program, const std::string &filter, const std::string &tmp)
{
  const pid_t pid = fork();
  if (pid == 0)
  {
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("VYD_BENCH_MB", "1", 1);
    unsetenv("VYD_BENCH_VERBOSE");
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(126);
    const std::string filterArg = "--benchmark_filter=" + filter;
    execl(program.c_str(), program.c_str(), filterArg.c_str(), "--benchmark_repetitions=1000", nullptr);
    _exit(127);
  }
  return pid;
}

// The nginx master of a scratch folder once it is up (its pid file written), else 0.
pid_t nginx_in(const std::string &scratch)
{
  std::ifstream in(scratch + "/nginx/nginx.pid");
  int pid = 0;
  // The pid file may name a process that has already gone, so a dead pid also gives 0.
  return in >> pid && pid > 0 && alive(pid) ? pid : 0;
}
} // namespace

TEST(DownloadBenchSignals, ASignalStopsTheSeedAndRemovesTheScratchOfEachRun)
{
  if (access("/usr/sbin/nginx", X_OK) != 0)
    GTEST_SKIP() << "nginx is not installed";
  TempFolder tmp;
  const std::string folder = tmp.path("scratch").str();
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Run
  {
    const char *program;
    const char *filter;
    int signal;
    pid_t pid = 0;
  } runs[] = {
    {VYD_DOWNLOAD_BENCH_PATH, "BM_WebSeed_Ours", SIGINT},
    {VYD_MANY_FILES_BENCH_PATH, "BM_ManyFiles_Ours/1000/", SIGTERM},
  };
  // Both at once, in the same temporary folder.
  for (Run &r : runs)
    r.pid = start(r.program, r.filter, folder);
  std::set<pid_t> servers;
  std::set<std::string> scratches;
  // The sets are rebuilt each round, so a server that has gone is not counted; the loop waits up
  // to 60 s for two masters.
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && servers.size() < 2;)
  {
    servers.clear();
    scratches.clear();
    for (const std::string &name : entries(folder))
      if (const pid_t nginx = nginx_in(folder + "/" + name))
      {
        servers.insert(nginx);
        scratches.insert(name);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(scratches.size(), 2u) << "each run has a scratch folder of its own";
  // The workers of each nginx go with it.
  std::set<pid_t> processes = servers;
  // Workers are collected while their master still lives; once it ends they would be reparented
  // and no longer show up as its children.
  for (pid_t master : servers)
    for (pid_t worker : children_of(master))
      processes.insert(worker);
  for (const Run &r : runs)
    kill(r.pid, r.signal);
  for (const Run &r : runs)
  {
    SCOPED_TRACE(r.program);
    int status = 0;
    bool ended = false;
    // Polls without blocking for up to 30 s, so that a run that ignores its signal fails the test
    // rather than hanging it.
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && !ended;)
    {
      ended = waitpid(r.pid, &status, WNOHANG) == r.pid;
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended)
    {
      // Reaps the run anyway, so no benchmark outlives the test.
      kill(r.pid, SIGKILL);
      waitpid(r.pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    // The run must end by the very signal it got, not by a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << status;
  }
  std::vector<pid_t> left;
  // Gives the nginx processes up to 5 s to go after their runs ended.
  for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;)
  {
    left.clear();
    for (pid_t p : processes)
      if (alive(p))
        left.push_back(p);
    if (left.empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " server processes left running";
  EXPECT_EQ(entries(folder), std::vector<std::string>()) << "scratch left behind";
  // Ends leftover servers, so they do not outlive the test.
  for (pid_t p : left)
    kill(p, SIGKILL);
}

#endif
