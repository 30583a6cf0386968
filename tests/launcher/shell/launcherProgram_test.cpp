// The launcher program started from a bundle in a scratch folder, driven through the driver
// channel: its start-up lines, the loop with its tick on the manual clock, a box answered, the
// quit key and the exit codes.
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

namespace fs = std::filesystem;

namespace
{
constexpr int kWaitMs = 60000;

class LauncherProgram
{
public:
  explicit LauncherProgram(const fs::path &root) : root_(root)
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
    fs::create_hard_link(VELKRIN_LAUNCHER_PATH, exe, ec);
    if (ec)
      fs::copy_file(VELKRIN_LAUNCHER_PATH, exe);
    logs = root / "logs";
  }
  ~LauncherProgram()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (conn_ >= 0)
      close(conn_);
    if (listen_ >= 0)
      close(listen_);
  }

  void write_skin(const std::string &name, const std::string &text)
  {
    std::ofstream(bundle / "Contents/Resources/skin" / name) << text;
  }

  // Starts the program with a driver socket, the manual clock and record-only starts.
  void start(std::vector<std::string> args)
  {
    fs::path sock = root_ / "driver.sock";
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listen_, 1), 0);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "VELKRIN_", 8) != 0 && strncmp(*e, "HOME=", 5) != 0)
        env.push_back(*e);
    env.push_back("VELKRIN_APP_DRIVER=" + sock.string());
    env.push_back("VELKRIN_APP_CLOCK=manual");
    env.push_back("VELKRIN_APP_RECORD_ONLY=1");
    env.push_back("VELKRIN_APP_TERMINAL_BOXES=0");
    env.push_back("HOME=" + root_.string());
    // Statistics go to the test's own receiver on loopback, never outside.
    env.push_back("VELKRIN_STATS_HOST=127.0.0.1");
    env.push_back("VELKRIN_STATS_PORT=" + std::to_string(stats.port()));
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

  // The exit status (bounded wait on the process's descriptor); -1 when it did not end in time.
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

  std::string log_text()
  {
    std::string all;
    if (fs::exists(logs))
      for (const auto &e : fs::directory_iterator(logs))
        all += shelltest::read_file(e.path());
    return all;
  }

  fs::path bundle, exe, logs;
  testsupport::UdpReceiver stats;

private:
  fs::path root_;
  int listen_ = -1;
  int conn_ = -1;
  pid_t pid_ = -1;
};

// Positions of lines in the log, each after the one before.
void expect_in_order(const std::string &log, const std::vector<std::string> &lines)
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

TEST(LauncherProgram, StartWithoutSettingsEndsWithCodeOne)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  p.start({"-data", "skin"});
  ASSERT_TRUE(p.connect_driver());
  EXPECT_EQ(p.wait_exit(), 1);
  expect_in_order(p.log_text(), {"Executable version 0.9.4.231", "Command line argument: -log_dir",
                                   "Command line argument: skin", "settings.blk not found", "Couldn't init Launcher",
                                   "Exit with code 1", "Exit with code 1"});
  EXPECT_EQ(p.log_text().find("Message loop started"), std::string::npos);
}

TEST(LauncherProgram, StartOutsideABundleEndsWithCodeOne)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  // The same program moved out of its bundle.
  fs::path loose = s.dir / "velkrin_launcher";
  fs::rename(p.exe, loose);
  p.exe = loose;
  p.start({});
  ASSERT_TRUE(p.connect_driver());
  EXPECT_EQ(p.wait_exit(), 1);
  expect_in_order(p.log_text(), {"Couldn't init Mac-specific routines", "Exit with code 1"});
}

TEST(LauncherProgram, StartsTicksAnswersABoxAndQuitsOnTheMenuKey)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  p.write_skin("settings.blk", "size:ip2=640,480\nappIdMac:t=\"velkrin\"\n");
  p.write_skin("main.html", "<html><body><p>@loc:title@</p></body></html>");
  p.write_skin("script.nut",
    "function onInitComplete() { print(\"script init complete\\n\") }\n"
    "function on3SecTick() {\n"
    "  local yes = questMessage(\"Quit the launcher?\", \"Velkrin\")\n"
    "  print(\"tick answer \" + (yes ? \"yes\" : \"no\") + \"\\n\")\n"
    "}\n");
  p.start({"-data", "skin"});
  ASSERT_TRUE(p.connect_driver());
  EXPECT_EQ(p.hear_starting("hello ").rfind("hello ", 0), 0u);
  p.say("wait-log Message loop started");
  ASSERT_EQ(p.hear_starting("log "), "log Message loop started");
  // The kit was loaded from the bundle's Frameworks folder and the page shown.
  expect_in_order(p.log_text(), {"Initializing Sciter...", "Sciter successfully initialized", "Loaded skin main.html"});

  // Not yet three seconds on the launcher's clock: no tick.
  p.say("advance 2999");
  p.say("ping 1");
  EXPECT_EQ(p.hear_starting("pong"), "pong 1");
  // The tick: the script asks, the box waits for the driver's answer.
  p.say("advance 1");
  EXPECT_EQ(p.hear_starting("box "), "box warning Yes|No Quit the launcher? | ");
  p.say("answer No");
  p.say("wait-log tick answer no");
  EXPECT_EQ(p.hear_starting("log "), "log tick answer no");
  p.say("advance 3000");
  EXPECT_EQ(p.hear_starting("box "), "box warning Yes|No Quit the launcher? | ");
  p.say("answer Yes");
  p.say("wait-log tick answer yes");
  EXPECT_EQ(p.hear_starting("log "), "log tick answer yes");

  // Typing reaches the page; Command-Q quits.
  p.say("key 0 - a");
  p.say("key 12 cmd q");
  EXPECT_EQ(p.wait_exit(), 0);
  std::string log = p.log_text();
  expect_in_order(log, {"Executable version 0.9.4.231", "Command line argument: -data", "Launcher ID: velkrin",
                          "Launcher version: 0.9.4.231", "Running with no startapp", "script init complete",
                          "onInitComplete() done", "Message loop started", "tick answer no", "tick answer yes",
                          "Quit command received", "Exit with code 0"});
  EXPECT_EQ(log.find("Exit with code 1"), std::string::npos);
}

TEST(LauncherProgram, StartReadsReleaseSuffixAndVersionMasksSecretsAndExitsInOrder)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  p.write_skin("settings.blk",
    "appIdMac:t=\"velkrin\"\nconfig:t=\"release.blk\"\nreleaseSuffix:t=\"channel\"\n");
  p.write_skin("version.txt", "1.2.3\r\nbuilt by ci\n");
  p.write_skin("main.html", "<html><body><p>hello</p></body></html>");
  p.write_skin("script.nut", "function onInitComplete() { print(\"script init complete\\n\") }\n");
  // The config BLK lies in the bundle's resources, not among the mounted data folders.
  std::ofstream(p.bundle / "Contents/Resources/release.blk") << "channel:t=\"Beta\"\n";
  p.start({"-data", "skin", "-token", "s3cr3t-value", "-password=hunter2"});
  ASSERT_TRUE(p.connect_driver());
  p.say("wait-log Message loop started");
  ASSERT_EQ(p.hear_starting("log "), "log Message loop started");
  p.say("key 12 cmd q");
  EXPECT_EQ(p.wait_exit(), 0);

  std::string log = p.log_text();
  expect_in_order(log, {"Executable version 0.9.4.231", "Command line argument: -data", "Command line argument: skin",
                          "Command line argument: -token", "Command line argument: ***",
                          "Command line argument: -password=***", "Launcher ID: velkrin",
                          "Launcher ID changed to velkrinBeta due to channel in ", "Contents/Resources/release.blk", "Launcher version: 1.2.3\n",
                          "harvane_selfupdater doesn't exist", "Running with no startapp", "Message loop started",
                          "Quit command received", "Stopping vyload...", "Stopped for ", " seconds", "Exit with code 0"});
  EXPECT_EQ(log.find("s3cr3t-value"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("Exit with code 1"), std::string::npos);

  // The two start counters reached the statistics receiver, in order.
  EXPECT_EQ(p.stats.receive(kWaitMs), "production.launcher.win.on_launcher_start:1|c");
  EXPECT_EQ(p.stats.receive(kWaitMs), "production.launcher.win.on_launcher_start_in_foreground:1|c");
}

TEST(LauncherProgram, MissingReleaseConfigKeepsTheLauncherId)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  p.write_skin("settings.blk",
    "appIdMac:t=\"velkrin\"\nconfig:t=\"absent.blk\"\nreleaseSuffix:t=\"channel\"\n");
  p.write_skin("version.txt", " 4.5.6\n");
  p.write_skin("main.html", "<html><body><p>hello</p></body></html>");
  p.write_skin("script.nut", "function onInitComplete() {}\n");
  p.start({"-data", "skin"});
  ASSERT_TRUE(p.connect_driver());
  p.say("wait-log Message loop started");
  ASSERT_EQ(p.hear_starting("log "), "log Message loop started");
  p.say("key 12 cmd q");
  EXPECT_EQ(p.wait_exit(), 0);
  std::string log = p.log_text();
  // A version file that begins with white space gives an empty version.
  expect_in_order(log, {"Launcher ID: velkrin", "absent.blk doesn't exist", "Launcher version: \n",
                          "Stopping vyload...", "Exit with code 0"});
  EXPECT_EQ(log.find("Launcher ID changed"), std::string::npos);
}

TEST(LauncherProgram, StartWithoutScriptEndsWithCodeOne)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  p.write_skin("settings.blk", "appIdMac:t=\"velkrin\"\n");
  p.start({"-data", "skin"});
  ASSERT_TRUE(p.connect_driver());
  EXPECT_EQ(p.wait_exit(), 1);
  expect_in_order(p.log_text(), {"Launcher ID: velkrin", "Couldn't init Launcher", "Exit with code 1"});
}
}  // namespace
