// The launcher program started as a child process from a bundle laid out in a scratch folder
// (Contents/MacOS/<the program>, Contents/Resources with a skin folder, Contents/Frameworks with
// the UI kit), HOME and TMPDIR there too, driven through the driver channel; statistics go to a UDP
// receiver on 127.0.0.1. Bounded waits only.
#pragma once

#include "httpsTestServer.h"
#include "launcher/shell/uiKitLoader.h"
#include "tests/launcher/shell/shellTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace launchertest
{
namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

class LauncherProgram
{
public:
  // `program`: the executable copied into the bundle (the launcher, or its test build).
  explicit LauncherProgram(const fs::path &root, const char *program = VELKRIN_LAUNCHER_PATH) : root_(root)
  {
    bundle = root / "Velkrin.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources/game");
    fs::create_directories(bundle / "Contents/Resources/skin");
    // The UI kit in the bundle's Frameworks folder, where the program looks for it.
    fs::create_directories(bundle / "Contents/Frameworks");
    fs::create_symlink(fs::canonical(std::string(executable_folder()) + "/../Frameworks/" UI_KIT_LIBRARY_NAME),
      bundle / "Contents/Frameworks/" UI_KIT_LIBRARY_NAME);
    exe = bundle / "Contents/MacOS/velkrin_launcher";
    std::error_code ec;
    fs::create_hard_link(program, exe, ec);
    if (ec)
      fs::copy_file(program, exe);
    logs = root / "logs";
  }
  ~LauncherProgram()
  {
    stop();
    close_driver();
  }

  void write_skin(const std::string &name, const std::string &text)
  {
    std::ofstream(bundle / "Contents/Resources/skin" / name) << text;
  }

  // A path beside the program (where its helper programs and marker files live).
  std::string beside(const std::string &name) const { return (bundle / "Contents/MacOS" / name).string(); }

  // Starts the program with a driver socket, the manual clock and (unless recordOnly was
  // cleared) record-only starts; `extraEnv` entries are added to its environment. A program
  // that ended may be started again.
  void start(std::vector<std::string> args)
  {
    close_driver();
    fs::path sock = root_ / "driver.sock";
    fs::remove(sock);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listen_, 1), 0);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "VELKRIN_", 8) != 0 && strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "TMPDIR=", 7) != 0)
        env.push_back(*e);
    env.push_back("VELKRIN_APP_DRIVER=" + sock.string());
    env.push_back("VELKRIN_APP_CLOCK=manual");
    if (recordOnly)
      env.push_back("VELKRIN_APP_RECORD_ONLY=1");
    env.push_back("VELKRIN_APP_TERMINAL_BOXES=0");
    env.push_back("HOME=" + root_.string());
    env.push_back("TMPDIR=" + root_.string());
    // Statistics go to the test's own receiver on loopback, never outside.
    env.push_back("VELKRIN_STATS_HOST=127.0.0.1");
    env.push_back("VELKRIN_STATS_PORT=" + std::to_string(stats.port()));
    for (const std::string &e : extraEnv)
    {
      // An entry replaces one of the same name.
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string &x) { return x.rfind(name, 0) == 0; });
      env.push_back(e);
    }
    std::vector<char *> envp;
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), {exe.string(), "-log_dir", logs.string()});
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // Accepts the program's driver connection (bounded); false when it never connected.
  bool connect_driver()
  {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0)
      return false;
    conn_ = accept(listen_, nullptr, nullptr);
    return conn_ >= 0;
  }

  // Starts the program (see start) and waits until its message loop runs; false when it never
  // connected or never got there.
  bool start_loop(std::vector<std::string> args)
  {
    start(std::move(args));
    return connect_driver() && wait_log("Message loop started");
  }

  void say(const std::string &line)
  {
    std::string l = line + "\n";
    ASSERT_EQ(write(conn_, l.data(), l.size()), ssize_t(l.size()));
  }

  // The next line from the program; "" when nothing came in time or the channel closed.
  std::string hear()
  {
    std::string line;
    char c;
    for (;;)
    {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, kWaitMs) <= 0 || read(conn_, &c, 1) != 1)
        return std::string();
      if (c == '\n')
        return line;
      line += c;
    }
  }

  // Lines until one starts with `prefix` (the others are skipped); "" when none came.
  std::string hear_starting(const std::string &prefix)
  {
    for (;;)
    {
      std::string line = hear();
      if (line.empty() || line.rfind(prefix, 0) == 0)
        return line;
    }
  }

  // Asks the program to answer once a log line holds `text`; true when it did.
  bool wait_log(const std::string &text)
  {
    say("wait-log " + text);
    return hear_starting("log ") == "log " + text;
  }

  // The page through the driver channel: presses the element `#id`; true when it took the click.
  bool click(const std::string &id)
  {
    say("page-click #" + id);
    return hear_starting("page") == "page clicked";
  }

  // Asks the page `command` ("page-text", "page-value") of the element at `selector`: its answer,
  // or the reply in angle brackets when there is none ("<page-none ...>").
  std::string ask_page(const std::string &command, const std::string &selector)
  {
    say(command + " " + selector);
    const std::string line = hear_starting("page");
    return line.rfind("page ", 0) == 0 ? line.substr(5) : "<" + line + ">";
  }

  // Quits as a person does (Cmd-Q); the exit status.
  int quit()
  {
    say("key 12 cmd q");
    return wait_exit();
  }

  // The exit status (bounded wait on the process's descriptor); -1 when it did not end in time,
  // 128 + the signal when a signal ended it.
  int wait_exit()
  {
    int pidfd = int(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0)
    {
      pollfd p{pidfd, POLLIN, 0};
      int r = poll(&p, 1, kWaitMs);
      close(pidfd);
      if (r <= 0)
        return -1;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
      return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The running program's process id (-1 when none runs).
  pid_t pid() const { return pid_; }

  std::string log_text()
  {
    std::string all;
    if (fs::exists(logs))
      for (const auto &e : fs::directory_iterator(logs))
        if (e.path().extension() == ".txt")
          all += shelltest::read_file(e.path());
    return all;
  }

  fs::path bundle, exe, logs;
  testsupport::UdpReceiver stats;
  bool recordOnly = true;
  std::vector<std::string> extraEnv;

private:
  void stop()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void close_driver()
  {
    if (conn_ >= 0)
      close(conn_);
    if (listen_ >= 0)
      close(listen_);
    conn_ = listen_ = -1;
  }

  fs::path root_;
  int listen_ = -1;
  int conn_ = -1;
  pid_t pid_ = -1;
};

// Positions of lines in the log, each after the one before.
inline void expect_in_order(const std::string &log, const std::vector<std::string> &lines)
{
  size_t at = 0;
  for (const std::string &l : lines)
  {
    size_t found = log.find(l, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << l << "\n" << log;
    if (found != std::string::npos)
      at = found + l.size();
  }
}
} // namespace launchertest
