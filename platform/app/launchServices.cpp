/*
 * Starts programs, bundle applications and web links, or, in record-only mode, only records each
 * request and reports it to the driver as a "launch ..." line, giving programs fake pids from
 * 1000000 up. Real children start through posix_spawn; a detached thread per child waits for it,
 * stores its status in the children map under launchLock and signals childEnded, which
 * spawn_wait_exit waits on with a timeout.
 */
#include "platform/app/launchServices.h"

#include "platform/app/bundle.h"
#include "platform/app/driver.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace papp
{
namespace
{
// Waiter threads of started children may outlive main: what they touch is never destroyed.
std::mutex &launchLock = *new std::mutex;
std::condition_variable &childEnded = *new std::condition_variable;
bool recordOnly = [] {
  const char *v = getenv("VELKRIN_APP_RECORD_ONLY");
  return v && strcmp(v, "1") == 0;
}();
pid_t nextFakePid = 1000000;

std::vector<LaunchRecord> &records()
{
  static std::vector<LaunchRecord> *r = new std::vector<LaunchRecord>;
  return *r;
}
// Wait status of reaped children, by pid (-1: still running).
std::map<pid_t, int> &children()
{
  static std::map<pid_t, int> *c = new std::map<pid_t, int>;
  return *c;
}

std::string quoted(const std::string &s)
{
  std::string out;
  // Line ends become spaces, so a record stays one driver line.
  for (char c : s)
    out += (c == '\n') ? ' ' : c;
  return out;
}

void record(LaunchRecord r)
{
  std::string line = r.kind == LaunchRecord::Program ? "launch program" :
                     r.kind == LaunchRecord::Application ? "launch application" :
                                                           "launch url";
  line += ' ';
  line += quoted(r.path);
  // argv[0] is left out and the other arguments follow in brackets: "launch program /bin/x [a]
  // [b]".
  for (size_t i = 1; i < r.argv.size(); ++i)
    line += " [" + quoted(r.argv[i]) + "]";
  {
    std::lock_guard<std::mutex> lock(launchLock);
    // Stored before the line goes out; the lock is released before driver_send, which takes its
    // own lock.
    records().push_back(std::move(r));
  }
  driver_send(line);
}

void reap(pid_t pid)
{
  int status = 0;
  pid_t r;
  do
    r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(launchLock);
  // A failed waitpid stores -1, which spawn_wait_exit goes on treating as still running.
  children()[pid] = r == pid ? status : -1;
  childEnded.notify_all();
}
}  // namespace

void launch_set_record_only(bool on)
{
  std::lock_guard<std::mutex> lock(launchLock);
  recordOnly = on;
}

bool launch_record_only()
{
  std::lock_guard<std::mutex> lock(launchLock);
  return recordOnly;
}

std::vector<LaunchRecord> launch_records()
{
  std::lock_guard<std::mutex> lock(launchLock);
  return records();
}

void launch_clear_records()
{
  std::lock_guard<std::mutex> lock(launchLock);
  records().clear();
}

pid_t spawn_program(const std::string &path, const std::vector<std::string> &argv, int *error)
{
  if (error)
    *error = 0;
  if (launch_record_only())
  {
    record(LaunchRecord{LaunchRecord::Program, path, argv, false});
    std::lock_guard<std::mutex> lock(launchLock);
    // Fake pids never enter the children map, so spawn_wait_exit answers false for them.
    return nextFakePid++;
  }
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  // With an empty argv, the path itself becomes argv[0].
  if (args.empty())
    args.push_back(const_cast<char *>(path.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // The child ends its own signal handling: defaults restored, nothing blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The child gets this process's whole environment; posix_spawn reports failure through its
  // return value, not errno.
  int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
  {
    if (error)
      *error = rc;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(launchLock);
    // Entered as running before the waiter thread starts, so a spawn_wait_exit right after the
    // spawn finds the pid.
    children()[pid] = -1;
  }
  std::thread(reap, pid).detach();
  return pid;
}

bool spawn_wait_exit(pid_t pid, int timeoutMs, int *status)
{
  std::unique_lock<std::mutex> lock(launchLock);
  auto it = children().find(pid);
  if (it == children().end())
    return false;
  // The predicate covers spurious wakeups; a timeout of 0 only checks whether the child already
  // ended.
  bool ended = childEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [pid] { return children()[pid] != -1; });
  if (ended && status)
    *status = children()[pid];
  return ended;
}

bool open_application(const std::string &bundlePath, bool newInstance, std::string *error)
{
  if (launch_record_only())
  {
    record(LaunchRecord{LaunchRecord::Application, bundlePath, {}, newInstance});
    return true;
  }
  std::string program = bundle_program(bundlePath);
  if (program.empty())
  {
    if (error)
      *error = "no application at " + bundlePath;
    return false;
  }
  int err = 0;
  // The program path itself is argv[0].
  if (spawn_program(program, {program}, &err) < 0)
  {
    if (error)
      *error = std::string("cannot start ") + program + ": " + strerror(err);
    return false;
  }
  return true;
}

bool open_url(const std::string &url)
{
  std::string scheme;
  size_t colon = url.find("://");
  if (colon != std::string::npos)
    for (size_t i = 0; i < colon; ++i)
      scheme += char(tolower((unsigned char)url[i]));
  if (scheme != "http" && scheme != "https")
    return false;
  if (launch_record_only())
  {
    record(LaunchRecord{LaunchRecord::Url, url, {}, false});
    return true;
  }
  const char *opener = getenv("VELKRIN_URL_OPENER");
  // VELKRIN_URL_OPENER names another opener; the link is its only argument.
  std::string program = opener && *opener ? opener : "/usr/bin/xdg-open";
  int err = 0;
  // True means only that the opener started, not that the link was opened.
  return spawn_program(program, {program, url}, &err) > 0;
}
}  // namespace papp
