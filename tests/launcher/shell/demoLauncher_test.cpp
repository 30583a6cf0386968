// The demo launcher (launcher/demo: its page, texts and script) in the real program, as a person
// meets it: the test presses the page's buttons through the driver channel and reads the page,
// waits on the script's "[demo]" lines in the dated log, and checks the game folder and what
// the services were asked. The services are this program's: an HTTPS update service that
// publishes version 1.0 of a small demo game, then 2.0 when the job asks it to, and hands out
// news; two web seeds of the game (one throttled so that a transfer can be watched, one at
// full speed).
#include "tests/launcher/shell/demoGameServices.h"
#include "tests/launcher/shell/launcherProgram.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

namespace
{
using launchertest::expect_in_order;
using launchertest::GameVersion;
using launchertest::LauncherProgram;
namespace fs = std::filesystem;

// A news title that would be a button's handler if the page took it as markup.
const char *const kHostileTitle = "<span onClick=\"onUninstallClick\">x</span>";

// The services and the demo game, shared by the tests of this file: the service hands out news
// and publishes 2.0 when the job asks it to; the slow seed sends version 1.0 in about four
// seconds.
struct DemoWorld : launchertest::DemoGameServices
{
  bool make()
  {
    // Every file with its time in the manifest, as scripts/run.sh makes the demo game: the
    // check then finds a file whose time changed.
    const int64_t t = 1700000000;
    if (!DemoGameServices::make("/tmp/velkrin_demoXXXXXX",
          {file("bin/demo.bin", 600000, {}, t), file("content/base.pak", 500000, {}, t),
            file("content/levels/level1.pak", 400000, {}, t), file("readme.txt", 0, "Velkrin demo game\n", t)},
          {file("bin/demo.bin", 600000, {}, t), file("content/base.pak", 500000, {}, t),
            file("content/levels/level2.pak", 300000, {}, t), file("readme.txt", 0, "Velkrin demo game, version 2.0\n", t)},
          400000))
      return false;
    serve();
    return true;
  }

  void serve()
  {
    using testsupport::HttpRequest;
    service.on("/vyitem/get_version.php", [this](const HttpRequest &) { return text(current()); });
    service.on("/vyitem/get_vyp.php", [this](const HttpRequest &) {
      const std::string v = current();
      const std::string &m = version(v).manifest;
      return text(vy_md5_hex(m.data(), m.size()) + "\n" + base() + "/files/demo-" + v + ".vyp\n");
    });
    service.on("/launcher/version.php", [](const HttpRequest &) { return text("1.0.0"); });
    service.on("/news", [](const HttpRequest &) {
      return text(std::string("2026-12-15\t") + kHostileTitle + "\tA <i>plain</i> text & more\n");
    });
    service.on("/demo/publish", [this](const HttpRequest &) {
      std::lock_guard<std::mutex> l(mutex);
      published = "2.0";
      return text(published);
    });
  }

  // Before each test (under the mutex): the requests of the tests before are forgotten.
  void reset() { service.clearRequests(); }

  size_t requests(const std::string &path) const
  {
    const auto all = service.requests();
    return size_t(std::count_if(all.begin(), all.end(), [&](const auto &r) { return r.path == path; }));
  }
};

using DemoWorldTest = launchertest::SharedWorldTest<DemoWorld>;
DemoWorld *&world = DemoWorldTest::world;

// A launcher of the demo bundle as scripts/run.sh lays it out: the demo resources as they are
// in the source tree in the folder "demo" of the bundle's resources, the service's CA as the
// bundle's CA file, the run's settings in "demo_env.json".
class DemoLauncher : public LauncherProgram
{
public:
  DemoLauncher(const fs::path &dir, bool autoStart, const testsupport::WebSeedServer &seed)
    : LauncherProgram(dir), game(dir / "game")
  {
    const fs::path resources = bundle / "Contents/Resources/demo";
    fs::copy(fs::path(VELKRIN_SOURCE_DIR) / "launcher/demo", resources,
      fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(world->service.caFile(), bundle / "Contents/Resources/ca-bundle.crt");
    std::ofstream(resources / "demo_env.json")
      << "{ \"service\": \"" + world->base() + "\", \"seed\": \"" + seed.url("/") + "\", \"gameFolder\": \"" +
           game.string() + "\", \"unattended\": false, " + "\"autoStart\": " + (autoStart ? "true" : "false") + " }\n";
    extraEnv = {"VELKRIN_DOWNLOADER_LOCAL=1", "VELKRIN_UPDATE_SERVICE=" + world->base(),
      "VELKRIN_UPDATE_FAILBACK=127.0.0.2"};
  }

  void run()
  {
    start({"-data", "demo"});
    ASSERT_TRUE(connect_driver());
    ASSERT_TRUE(wait_log("Message loop started")) << log_text();
  }

  bool wait_demo(const std::string &line) { return wait_log("[demo] " + line); }

  std::string text(const std::string &selector) { return ask_page("page-text", selector); }
  std::string value(const std::string &id) { return ask_page("page-value", "#" + id); }
  bool enabled(const std::string &id)
  {
    return ask_page("page-text", "#" + id + ":disabled").rfind("<page-none", 0) == 0;
  }
  // The buttons that are enabled, in the page's order.
  std::string enabled_buttons()
  {
    std::string out;
    for (const char *id : {"btn_install", "btn_check", "btn_uninstall", "btn_pause", "btn_quit", "confirm_no", "confirm_yes"})
      if (enabled(id))
        out += std::string(out.empty() ? "" : " ") + (id + std::string(id).find('_') + 1);
    return out;
  }

  // The game folder holds the files of a version.
  void expect_game(const GameVersion &v) { launchertest::expect_game(game, v); }

  // The script's terminal lines, in order.
  std::vector<std::string> demo_lines()
  {
    std::vector<std::string> out;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);)
    {
      const size_t at = line.find("[demo] ");
      if (at != std::string::npos)
        out.push_back(line.substr(at + 7));
    }
    return out;
  }

  fs::path game;
};

using DemoLauncherTest = DemoWorldTest;

// Index of the first line at or after `from` that holds `text`; lines.size() when none.
size_t line_with(const std::vector<std::string> &lines, const std::string &text, size_t from = 0)
{
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos)
      return i;
  return lines.size();
}

// The lines of `lines` from the first that holds `from` up to the next that holds `to`.
std::vector<std::string> lines_between(const std::vector<std::string> &lines, const std::string &from, const std::string &to)
{
  const size_t a = line_with(lines, from);
  const size_t e = line_with(lines, to, a);
  return a < e ? std::vector<std::string>(lines.begin() + a + 1, lines.begin() + e) : std::vector<std::string>{};
}

// The terminal's progress lines of one transfer, from the line that holds `start` to the one
// that holds `end`: at least one; a rate only once it is measured over a second or more (never
// from a first sample), and an unknown rate or time left says so.
void expect_progress_lines(const std::vector<std::string> &lines, const std::string &start, const std::string &step,
  const std::string &end)
{
  SCOPED_TRACE(step);
  const std::regex progress(R"(^(install|update|repair) \d+%  (rate not measured yet|[0-9.]+ [KMG]?B/s)  peers \d+  )"
                            R"(web seeds \d+  (time left not known yet|left \d+:\d\d|finishing)  \([0-9.]+ [KMG]?B / [0-9.]+ [KMG]?B\)$)");
  // A transfer done before any network report prints its whole on one line.
  const std::regex tooFast(R"(^(install|update|repair) 100%  \(done before the first network report\)$)");
  const size_t a = line_with(lines, start);
  const size_t e = line_with(lines, end, a);
  ASSERT_LT(e, lines.size());
  size_t shown = 0;
  for (size_t i = a + 1; i < e; ++i)
    if (lines[i].rfind(step, 0) == 0 && lines[i].find('%') != std::string::npos &&
        lines[i].find(" paused at ") == std::string::npos)
    {
      EXPECT_TRUE(std::regex_match(lines[i], progress) || std::regex_match(lines[i], tooFast)) << lines[i];
      if (shown++ == 0 && std::regex_match(lines[i], progress))
      {
        EXPECT_NE(lines[i].find("%  rate not measured yet  "), std::string::npos) << lines[i];
      }
    }
  EXPECT_GE(shown, 1u);
}

// The bar (the kit's progress control) and the percentage beside the line under it show the
// same figure, and the line itself holds none.
void expect_one_figure(DemoLauncher &p)
{
  const std::string value = p.value("progress");
  EXPECT_EQ(p.text("#progress_text"), value + "%");
  EXPECT_EQ(p.text("#net_status").find('%'), std::string::npos) << p.text("#net_status");
}
} // namespace

// A person at the page: the job waits for Install and runs once; afterwards each button does its
// own action from the state the game is in (uninstall after its question, then a check that has
// nothing to check, an install of the published version without publishing again, a check that
// finds nothing and says so, a check that finds a file changed in place and repairs it), each
// button enabled only while its action makes sense, and the status never says something the
// game is not. The bar and its line show one figure; a pause holds them and the terminal.
TEST_F(DemoLauncherTest, EachButtonDoesItsOwnActionFromTheGamesState)
{
  shelltest::Scratch s;
  DemoLauncher p(s.dir, false, *world->slowSeed);
  p.run();
  ASSERT_TRUE(p.wait_demo("press install on the page to start")) << p.log_text();
  ASSERT_TRUE(p.wait_demo("1 news items")) << p.log_text();
  // The service's news is shown as the text it is: no element, no handler of the page's.
  EXPECT_EQ(p.text("#news b"), kHostileTitle);
  EXPECT_EQ(p.text("#news span[onClick]"), "<page-none #news span[onClick]>");
  EXPECT_EQ(p.text("#news i"), "<page-none #news i>");
  // The carousel holds the news at once (its turn to take new slides may be 15 s away).
  EXPECT_EQ(p.text("#carousel #slide_first"), kHostileTitle);
  EXPECT_EQ(p.text("#status"), "The game is not installed");
  EXPECT_EQ(p.enabled_buttons(), "install quit");

  // The job: install 1.0, check, publish 2.0, update, check. While the download runs only
  // Pause (and Quit) make sense; a paused download says so until it is resumed, its bar and
  // line stand still, and the terminal says "paused" once.
  ASSERT_TRUE(p.click("btn_install"));
  ASSERT_TRUE(p.wait_demo("install: Downloading")) << p.log_text();
  EXPECT_EQ(p.enabled_buttons(), "pause quit");
  ASSERT_TRUE(p.wait_demo("install ")) << p.log_text();  // a network report: sizes are known
  ASSERT_TRUE(p.click("btn_pause"));
  ASSERT_TRUE(p.wait_demo("button: pause")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "Paused");
  EXPECT_EQ(p.text("#btn_pause"), "Resume");
  expect_one_figure(p);
  EXPECT_LT(std::stoi(p.value("progress")), 100);
  EXPECT_NE(p.text("#net_status").find(" · paused"), std::string::npos) << p.text("#net_status");
  // Quit while the download runs asks first; Cancel leaves the download as it is.
  ASSERT_TRUE(p.click("btn_quit"));
  ASSERT_TRUE(p.wait_demo("button: quit (install under way: asks first)")) << p.log_text();
  EXPECT_EQ(p.enabled_buttons(), "no yes");
  EXPECT_EQ(p.text("#confirm_text").rfind("A download is under way (", 0), 0u) << p.text("#confirm_text");
  ASSERT_TRUE(p.click("confirm_no"));
  EXPECT_EQ(p.enabled_buttons(), "pause quit");
  ASSERT_TRUE(p.click("btn_pause"));
  ASSERT_TRUE(p.wait_demo("button: resume")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "Downloading");
  EXPECT_EQ(p.text("#btn_pause"), "Pause");
  ASSERT_TRUE(p.wait_demo("download done")) << p.log_text();
  ASSERT_TRUE(p.wait_demo("DONE: version 2.0")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "Version 2.0 of the game is installed");
  // The bar is full and the line says what the last check found; no progress line of the
  // finished transfer stays beside it.
  EXPECT_EQ(p.value("progress"), "100");
  expect_one_figure(p);
  EXPECT_EQ(p.text("#net_status"), "4 files match their sizes and times");
  EXPECT_EQ(p.enabled_buttons(), "check uninstall quit");
  EXPECT_EQ(world->requests("/demo/publish"), 1u);
  p.expect_game(world->v2);

  // Uninstall asks first: Cancel leaves the game, the confirmation removes it. Nothing is
  // installed any more, so there is nothing to check (and no repair downloads the game behind
  // the person's back).
  ASSERT_TRUE(p.click("btn_uninstall"));
  ASSERT_TRUE(p.wait_demo("button: uninstall (asks first)")) << p.log_text();
  EXPECT_EQ(p.enabled_buttons(), "no yes");
  EXPECT_EQ(p.text("#confirm_text"), "Uninstall the game? Its files (1.3 MB) are removed from " + p.game.string() + ".");
  EXPECT_EQ(p.text("#confirm_yes"), "Uninstall");
  ASSERT_TRUE(p.click("confirm_no"));
  EXPECT_EQ(p.enabled_buttons(), "check uninstall quit");
  EXPECT_TRUE(fs::exists(p.game / "bin/demo.bin"));
  ASSERT_TRUE(p.click("btn_uninstall"));
  ASSERT_TRUE(p.click("confirm_yes"));
  ASSERT_TRUE(p.wait_demo("uninstall done")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "The game is not installed");
  EXPECT_EQ(p.enabled_buttons(), "install quit");
  EXPECT_FALSE(fs::exists(p.game / "bin/demo.bin"));
  const uint64_t beforeCheck = world->slowSeed->rangeBytes();
  EXPECT_FALSE(p.click("btn_check")) << "the check button is enabled with nothing installed";
  EXPECT_EQ(world->slowSeed->rangeBytes(), beforeCheck);

  // Install again: the published 2.0, checked; the job's publish step does not run again.
  ASSERT_TRUE(p.click("btn_install"));
  ASSERT_TRUE(p.wait_demo("button: install")) << p.log_text();
  ASSERT_TRUE(p.wait_demo("install done")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "Version 2.0 of the game is installed");
  EXPECT_EQ(world->requests("/demo/publish"), 1u);
  p.expect_game(world->v2);

  // A check that finds every file as the manifest has it says so.
  ASSERT_TRUE(p.click("btn_check"));
  ASSERT_TRUE(p.wait_demo("check: 4 files match their sizes and times")) << p.log_text();
  EXPECT_EQ(p.text("#net_status"), "4 files match their sizes and times");
  EXPECT_EQ(p.value("progress"), "100");

  // A file changed in place, same size, with a time of its own: Check finds it and the repair
  // brings it back. Install and Uninstall stay disabled while the repair runs.
  const fs::path changed = p.game / "bin/demo.bin";
  {
    std::string bytes = shelltest::read_file(changed);
    bytes[1000] = char(bytes[1000] ^ 0x5a);
    shelltest::write_file(changed.string(), bytes);
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
  }
  ASSERT_TRUE(p.click("btn_check"));
  ASSERT_TRUE(p.wait_demo("check: 1 file differs from the manifest, repairing")) << p.log_text();
  EXPECT_EQ(p.enabled_buttons(), "pause quit");
  ASSERT_TRUE(p.wait_demo("check: 1 file repaired, 4 files match their sizes and times")) << p.log_text();
  EXPECT_EQ(p.text("#status"), "Version 2.0 of the game is installed");
  EXPECT_EQ(p.text("#net_status"), "1 file repaired · 4 files match their sizes and times");
  p.expect_game(world->v2);

  EXPECT_EQ(p.quit(), 0);
  const std::string log = p.log_text();
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed:"), std::string::npos) << log;
  // The bundle carries every file its settings name: the start logged no error.
  EXPECT_EQ(log.find("[E] "), std::string::npos) << log;
  // Sharing is off: the page never calls the game seeding.
  EXPECT_EQ(log.find("Seeding"), std::string::npos) << log;
  // The page's texts are all translated: no piece of it is taken for an absent key.
  EXPECT_EQ(log.find("no key"), std::string::npos) << log;
  expect_in_order(log, {"[demo] button: install", "[demo] DONE: version 2.0", "[demo] button: uninstall",
                          "[demo] uninstall done", "[demo] button: install", "[demo] installing version 2.0",
                          "[demo] install done", "[demo] button: check", "[demo] check: 4 files match",
                          "[demo] button: check", "[demo] check: 1 file differs", "[demo] repair done",
                          "[demo] check: 1 file repaired", "Exit with code 0\n"});
  const std::vector<std::string> lines = p.demo_lines();
  expect_progress_lines(lines, "installing version 1.0", "install ", "download done");
  // While paused the terminal said so once and printed no progress line; the cancelled
  // questions did nothing.
  const std::vector<std::string> paused = lines_between(lines, "button: pause", "button: resume");
  ASSERT_FALSE(paused.empty());
  EXPECT_EQ(paused[0].rfind("install paused at ", 0), 0u) << paused[0];
  for (size_t i = 1; i < paused.size(); ++i)
    EXPECT_EQ(paused[i].find("%"), std::string::npos) << paused[i];
  EXPECT_EQ(line_with(lines, "quit: confirmed"), lines.size());
  EXPECT_EQ(line_with(lines, "uninstall: confirmed"), line_with(lines, "uninstall done") - 1);
  // The terminal's lines all start in lower case but for the job's end; the game's files
  // outside the content packs are not called a pack named "-".
  for (const std::string &line : lines)
  {
    EXPECT_FALSE(line.rfind("DONE", 0) != 0 && line.rfind("FAILED", 0) != 0 && std::isupper((unsigned char)line[0]))
      << line;
    EXPECT_EQ(line.find("pack -"), std::string::npos) << line;
  }
}

// A job too fast for the downloader's network reports (a full-speed seed on loopback) still
// prints, for the install and for the update, its start, a progress line and its end.
TEST_F(DemoLauncherTest, AFastJobStillPrintsItsProgress)
{
  shelltest::Scratch s;
  DemoLauncher p(s.dir, true, *world->fastSeed);
  p.run();
  ASSERT_TRUE(p.wait_demo("DONE: version 2.0")) << p.log_text();
  EXPECT_EQ(p.quit(), 0);
  const std::vector<std::string> lines = p.demo_lines();
  expect_progress_lines(lines, "installing version 1.0", "install ", "download done");
  expect_progress_lines(lines, "updating to version 2.0", "update ", "update done");
}
