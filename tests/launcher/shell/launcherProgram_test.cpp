// The launcher program started from a bundle in a scratch folder, driven through the driver
// channel: its start-up lines, the loop with its tick on the manual clock, a box answered, the
// quit key and the exit codes.
#include "tests/launcher/shell/launcherProgram.h"

namespace
{
using launchertest::expect_in_order;
using launchertest::kWaitMs;
using launchertest::LauncherProgram;
namespace fs = std::filesystem;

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
