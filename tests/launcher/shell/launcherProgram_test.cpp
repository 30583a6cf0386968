// The launcher program started from a bundle in a scratch folder, driven through the driver
// channel: its start-up lines, the loop with its tick on the manual clock, a box answered, the
// quit key and the exit codes.
#include "tests/launcher/shell/launcherProgram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using launchertest::expect_in_order;
using launchertest::kWaitMs;
using launchertest::LauncherProgram;
namespace fs = std::filesystem;

// The settings that name the launcher and nothing more, and a page that says hello; the script
// is the test's.
void write_plain_skin(LauncherProgram &p)
{
  p.write_skin("settings.blk", "appIdMac:t=\"velkrin\"\n");
  p.write_skin("main.html", "<html><body><p>hello</p></body></html>");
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
  // Each tick (the first after one more millisecond, the next three seconds on): the script
  // asks, the box waits for the driver's answer.
  struct Tick
  {
    std::string advance, answer, logged;
  };
  for (const Tick &t : {Tick{"1", "No", "tick answer no"}, Tick{"3000", "Yes", "tick answer yes"}})
  {
    p.say("advance " + t.advance);
    EXPECT_EQ(p.hear_starting("box "), "box warning Yes|No Quit the launcher? | ");
    p.say("answer " + t.answer);
    p.say("wait-log " + t.logged);
    EXPECT_EQ(p.hear_starting("log "), "log " + t.logged);
  }

  // Typing reaches the page; Command-Q quits.
  p.say("key 0 - a");
  EXPECT_EQ(p.quit(), 0);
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
  ASSERT_TRUE(p.start_loop({"-data", "skin", "-token", "s3cr3t-value", "-password=hunter2"}));
  EXPECT_EQ(p.quit(), 0);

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
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  EXPECT_EQ(p.quit(), 0);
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

// After the script set the game folder, start-up copies the game bundle's icon and property list
// from the launcher's resources into the game bundle, each only when it is missing there; a copy
// that fails is logged and the launcher goes on.
TEST(LauncherProgram, StartCopiesTheGameBundlesIconAndPropertyList)
{
  struct Case
  {
    const char *name;
    bool sources;
    bool iconInPlace;
    const char *icon;  // the game bundle's icon afterwards ("" when none)
    const char *plist; // its Info.plist afterwards ("" when none)
    bool failureLogged;
  };
  const Case cases[] = {
    {"both missing", true, false, "icon bytes", "<plist/>", false},
    {"icon in place", true, true, "old icon", "<plist/>", false},
    {"no sources", false, false, "", "", true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    shelltest::Scratch s;
    LauncherProgram p(s.dir);
    write_plain_skin(p);
    p.write_skin("script.nut", "setMacGameFolder(\"Game.app\", \"game\", \"velkrin\")\nfunction onInitComplete() {}\n");
    const fs::path resources = p.bundle / "Contents/Resources";
    const fs::path game = p.bundle / "Contents/Game.app";
    if (c.sources)
    {
      fs::create_directories(resources / "velkrin");
      shelltest::write_file((resources / "velkrin/velkrin.icns").string(), "icon bytes");
      shelltest::write_file((resources / "velkrin/velkrin.plist").string(), "<plist/>");
    }
    if (c.iconInPlace)
    {
      fs::create_directories(game / "Contents/Resources");
      shelltest::write_file((game / "Contents/Resources/velkrin.icns").string(), "old icon");
    }
    ASSERT_TRUE(p.start_loop({"-data", "skin"}));
    EXPECT_EQ(p.quit(), 0);

    EXPECT_TRUE(fs::is_directory(game / "Contents/Resources/game"));
    EXPECT_EQ(shelltest::read_file(game / "Contents/Resources/velkrin.icns"), c.icon);
    EXPECT_EQ(shelltest::read_file(game / "Contents/Info.plist"), c.plist);
    const std::string log = p.log_text();
    const std::string failure = "Couldn't copy " + (resources / "velkrin/velkrin.icns").string() + " to " +
                                (game / "Contents/Resources/velkrin.icns").string() + "\n";
    if (c.failureLogged)
      expect_in_order(log, {"Running with no startapp", failure, "Initializing Sciter...", "Message loop started"});
    else
      EXPECT_EQ(log.find("Couldn't copy"), std::string::npos) << log;
  }
}

// Started by Steam: the Steam library of the bundle's Frameworks folder (a recording stand-in)
// is initialised after init, places the overlay at the top right once the window is up, and is
// shut down at exit; a failing init or a missing library leaves the launcher running without it.
TEST(LauncherProgram, SteamStartWithTheBundlesLibrary)
{
  struct Case
  {
    const char *name;
    bool library;
    const char *initSetting;
    const char *awaited;
    const char *calls;
  };
  const Case cases[] = {
    {"present", true, "", "Steam API initialized",
      "SteamAPI_Init\nSteamUtils\nSetOverlayNotificationPosition 1\nSteamAPI_Shutdown\n"},
    {"init failing", true, "fail", "SteamAPI_Init() returned false", "SteamAPI_Init\n"},
    {"absent", false, "", "/Contents/Frameworks/libsteam_api.so not found, Steam API inaccessible", ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    shelltest::Scratch s;
    LauncherProgram p(s.dir);
    write_plain_skin(p);
    p.write_skin("script.nut", "function onInitComplete() {}\n");
    if (c.library)
      fs::create_symlink(FAKE_STEAM_LIB_FULL, p.bundle / "Contents/Frameworks/libsteam_api.so");
    fs::path record = s.dir / "steam_calls.txt";
    p.extraEnv = {"SteamAppId=480", "FAKE_STEAM_RECORD=" + record.string(), std::string("FAKE_STEAM_INIT=") + c.initSetting};
    p.start({"-data", "skin"});
    ASSERT_TRUE(p.connect_driver());
    p.say(std::string("wait-log ") + c.awaited);
    ASSERT_EQ(p.hear_starting("log "), std::string("log ") + c.awaited);
    p.say("wait-log Message loop started");
    ASSERT_EQ(p.hear_starting("log "), "log Message loop started");
    EXPECT_EQ(p.quit(), 0);
    EXPECT_EQ(shelltest::read_file(record), c.calls);
    expect_in_order(p.log_text(), {"Sciter successfully initialized", "Exit with code 0"});
  }
}

// Asked for by its setting, the status web server starts with the launcher on loopback, serves
// the skin's status page below its token and stops at exit.
TEST(LauncherProgram, StatusWebServerStartsWhenItsSettingAsks)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  write_plain_skin(p);
  p.write_skin("launcher-status.html", "<html>projects</html>");
  p.write_skin("script.nut", "function onInitComplete() {}\n");
  p.extraEnv = {"VELKRIN_STATUS_WEB_PORT=0"};
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  std::string log = p.log_text();
  const std::string prefix = "StatWebServer: status page at http://127.0.0.1:";
  size_t at = log.find(prefix);
  ASSERT_NE(at, std::string::npos) << log;
  std::string url = log.substr(at + prefix.size() - strlen("http://127.0.0.1:"));
  url = url.substr(0, url.find('\n'));
  int port = atoi(url.c_str() + strlen("http://127.0.0.1:"));
  std::string path = url.substr(url.find('/', strlen("http://")));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
  std::string answer;
  char buf[1024];
  for (;;)
  {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, kWaitMs) <= 0)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    answer.append(buf, size_t(n));
  }
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n<html>projects</html>"), std::string::npos) << answer;
  EXPECT_EQ(p.quit(), 0);
}
}  // namespace

// The scripts' file functions in the running launcher: relative paths lead into the working
// folder (the bundle's game folder), which with the log folder is the launcher's own; paths
// that leave them through "..", a link or the home folder are refused and change nothing, show
// nothing and mount nothing.
TEST(LauncherProgram, ScriptFilesStayInTheLaunchersFolders)
{
  shelltest::Scratch s;
  LauncherProgram p(s.dir);
  fs::create_directories(s.dir / "outside");
  std::ofstream(s.dir / "outside/secret.txt") << "secret\n";
  fs::create_directory_symlink(s.dir / "outside", p.bundle / "Contents/Resources/game/link_out");
  write_plain_skin(p);
  p.write_skin("script.nut",
    "function onInitComplete() {\n"
    "  local r = [saveFile(\"notes/note.txt\", \"kept\"), loadTextFile(\"notes/note.txt\")[0],\n"
    "    \",\".join(findAllFiles(\"notes/*.txt\")), loadTextFile(getLauncherLogPath()) != null,\n"
    "    saveFile(\"link_out/secret.txt\", \"x\"), saveFile(\"../../../../outside/new.txt\", \"x\"),\n"
    "    removeFile(\"link_out/secret.txt\"), loadTextFile(\"link_out/secret.txt\"),\n"
    "    saveFile(\"" + s.dir.string() + "\", \"x\"), removeFile(\"/\"), findAllFiles(\"link_out/*\").len(),\n"
    "    fileExists(\"~/outside/secret.txt\"), mountDir(\"m\", \"~\"), getResource(\"m/outside/secret.txt\") == \"\"]\n"
    "  print(\"files: \" + \" \".join(r.map(@(v) v == null ? \"null\" : v.tostring())) + \"\\n\")\n"
    "}\n");
  ASSERT_TRUE(p.start_loop({"-data", "skin"}));
  EXPECT_EQ(p.quit(), 0);
  std::string log = p.log_text();
  expect_in_order(log, {"files: true kept note.txt true false false false null false false 0 false false true",
                          "Exit with code 0"});
  EXPECT_NE(log.find("Path " + s.dir.string() + " is outside the launcher's folders, refused"), std::string::npos);
  EXPECT_EQ(shelltest::read_file(s.dir / "outside/secret.txt"), "secret\n");
  EXPECT_FALSE(fs::exists(s.dir / "outside/new.txt"));
  EXPECT_EQ(shelltest::read_file(p.bundle / "Contents/Resources/game/notes/note.txt"), "kept");
}
