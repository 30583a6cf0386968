// The scratch folder of a download benchmark and what it leaves when it is interrupted.
//
// The folder is made with mkdtemp below $TMPDIR (/tmp without it), so two runs at once
// never share one. bench_scratch::guard_signals(), called first in main, turns SIGINT and
// SIGTERM into a clean end: a thread waits for them, stops every program the benchmark
// started (nginx, aria2c, curl) and waits for it, removes the scratch folder and ends the
// process with the signal. Programs started through spawn() get the signals unblocked and
// end with the benchmark even when it is killed outright (PR_SET_PDEATHSIG).
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bench_scratch
{
struct Registry
{
  std::mutex mutex;
  std::set<std::string> folders;
  std::set<pid_t> children;
  static Registry &get()
  {
    static Registry *const r = new Registry;
    return *r;
  }
};

inline sigset_t stop_signals()
{
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Removes a folder that threads of this process may still be writing into: a folder once
// removed takes no new entries, so a few rounds empty it.
inline void remove_folder(const std::string &folder)
{
  for (int round = 0; round < 50 && std::filesystem::exists(folder); ++round)
  {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Stops the programs started and removes the scratch folders; run by the signal's thread.
inline void clean_up()
{
  Registry &r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (pid_t pid : r.children)
    kill(pid, SIGTERM);
  for (pid_t pid : r.children)
  {
    // A program that does not end on SIGTERM within a few seconds is killed.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i)
    {
      ended = waitpid(pid, &status, WNOHANG) != 0;
      if (!ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  r.children.clear();
  for (const std::string &folder : r.folders)
    remove_folder(folder);
  r.folders.clear();
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after it, and starts the
// thread that cleans up when one comes. Call it first in main, before any thread exists.
inline void guard_signals()
{
  // A signal ignored on arrival (as a shell leaves SIGINT for a program it started in the
  // background) would never reach the waiting thread.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0)
    {
    }
    std::fprintf(stderr, "\nsignal %d: stopping the servers and removing the scratch folder\n", sig);
    clean_up();
    // Ends with the signal, as if it had not been caught.
    signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
  }).detach();
}

// A new scratch folder below $TMPDIR named prefix + six random characters; removed on a
// signal, and by forget_folder's caller otherwise.
inline std::filesystem::path make_folder(const std::string &prefix)
{
  std::string base = std::filesystem::temp_directory_path().string();
  std::string name = base + "/" + prefix + "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
  {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string made(buffer.data());
  // mkdtemp makes it 0700; nginx's workers (another user when it is started by root) must
  // reach the seed below it.
  chmod(made.c_str(), 0755);
  std::lock_guard<std::mutex> lock(Registry::get().mutex);
  Registry::get().folders.insert(made);
  return made;
}

// Removes the scratch folder (the normal end of a run).
inline void remove_scratch(const std::filesystem::path &folder)
{
  remove_folder(folder.string());
  std::lock_guard<std::mutex> lock(Registry::get().mutex);
  Registry::get().folders.erase(folder.string());
}

// Starts a program; its output goes to /dev/null unless VYD_BENCH_VERBOSE is set. It is
// stopped with the benchmark.
inline pid_t spawn(const std::vector<std::string> &args)
{
  Registry &r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0)
  {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);
    std::vector<char *> argv;
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::getenv("VYD_BENCH_VERBOSE"))
    {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0)
    r.children.insert(pid);
  return pid;
}

// Waits for a program started by spawn; its exit code (-1 when it did not exit), and its
// CPU time.
inline int wait_for(pid_t pid, double *cpu = nullptr)
{
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  {
    std::lock_guard<std::mutex> lock(Registry::get().mutex);
    Registry::get().children.erase(pid);
  }
  if (cpu)
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace bench_scratch
