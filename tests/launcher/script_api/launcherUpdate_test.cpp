// updateLauncher against the local HTTPS update service: the installer saved under its final
// name only after its digest was checked, and every failure reported to the error closure with
// nothing left behind.
#include "launcher/script_api/launcherUpdate.h"

#include "launcher/script_api/shellServices.h"

#include "tests/launcher/script_api/updateServiceTestSupport.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sapitest;
namespace fs = std::filesystem;

namespace
{
// A scratch folder for updateLauncher and closures that append "progress N", "done" or "error" to
// ::calls; the server hands out a 300000-byte installer at /files/launcher.bin.
class LauncherUpdateTest : public UpdateServiceTest
{
protected:
  void SetUp() override
  {
    UpdateServiceTest::SetUp();
    char tmpl[] = "/tmp/launcherupd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    ASSERT_TRUE(pivontest::run(R"(
      ::calls <- []
      function onProgress(p) { ::calls.append("progress " + p) }
      function onDone() { ::calls.append("done") }
      function onError() { ::calls.append("error") }
    )"));
    // The bytes cycle through letters by i*7 mod 26, so the content is not uniform and a chunk
    // saved out of place would change the digest.
    installer.assign(300000, '\0');
    for (size_t i = 0; i < installer.size(); ++i)
      installer[i] = char('a' + i * 7 % 26);
    server().on("/files/launcher.bin", [this](const testsupport::HttpRequest &) { return body(installer); });
  }
  void TearDown() override
  {
    UpdateServiceTest::TearDown();
    fs::remove_all(folder);
  }
  std::string md5(const std::string &text) { return vy_md5_hex(text.data(), text.size()); }
  // The update service's answer: the installer's digest on the first line, CRLF allowed, and its
  // address on the second.
  std::string answer(const std::string &digest) { return digest + "\r\n" + server().url("/files/launcher.bin") + "\n"; }
  void start()
  {
    updateLauncher(folder.c_str(), root().slotValue("onProgress"), root().slotValue("onDone"),
      root().slotValue("onError"));
  }
  // The calls other than progress, once the first of them came.
  std::vector<std::string> outcome()
  {
    // pump_main_until lets the main-thread callbacks run; progress lines are left out so the
    // result does not depend on how many percentages came.
    EXPECT_TRUE(pump_main_until([&] {
      for (const std::string &c : calls())
        if (c.rfind("progress", 0) != 0)
          return true;
      return false;
    }));
    std::vector<std::string> out;
    for (const std::string &c : calls())
      if (c.rfind("progress", 0) != 0)
        out.push_back(c);
    return out;
  }
  // Only direct entries of launcher_upd, none when it is absent, so a failure that left anything
  // behind shows up here.
  std::vector<std::string> savedFiles()
  {
    std::vector<std::string> names;
    if (fs::is_directory(folder + "/launcher_upd"))
      for (const auto &e : fs::directory_iterator(folder + "/launcher_upd"))
        names.push_back(e.path().filename().string());
    return names;
  }

  std::string folder;
  std::string installer;
};
} // namespace

TEST_F(LauncherUpdateTest, TheInstallerIsSavedCheckedAndThenReportedDone)
{
  // A leftover from an earlier download, which must be gone once the new installer is saved.
  fs::create_directories(folder + "/launcher_upd/old");
  std::ofstream(folder + "/launcher_upd/old/stale.exe") << "x";
  // The main address answers; the 500 at the fail-back would only matter if it were asked.
  serve("/launcher/update.php", body(answer(md5(installer))), status(500));
  start();
  EXPECT_THAT(outcome(), ::testing::ElementsAre("done"));
  // The old download is gone; the one file left is the installer under its final name.
  EXPECT_FALSE(fs::exists(folder + "/launcher_upd/old/stale.exe"));
  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(folder + "/launcher_upd"))
    if (e.is_regular_file())
      files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  // The final name is the launcher ID, the version, "_upd", eight letters from A to Y and ".exe".
  EXPECT_THAT(files[0], ::testing::MatchesRegex("launcher-test_1\\.2\\.3_upd[A-Y]{8}\\.exe"));
  std::ifstream in(folder + "/launcher_upd/" + files[0], std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), installer);
  // Percentages only when they change, never 0.
  std::vector<std::string> progress;
  for (const std::string &c : calls())
    if (c.rfind("progress", 0) == 0)
      progress.push_back(c);
  EXPECT_EQ(std::find(progress.begin(), progress.end(), "progress 0"), progress.end());
  // No two neighbouring reports are equal, so a percentage is never sent twice in a row.
  EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
  const auto got = server().requests();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/launcher/update.php");
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "app_id=launcher%2dtest&consist=1");
  // The saved installer is started with the folder as /DIR and /SILENT, and that command line is
  // logged once.
  EXPECT_TRUE(VyLogLines::countPrefix("Full updater command line: " + folder + "/launcher_upd/" + files[0] +
                                      " /DIR=\"" + folder + "\" /SILENT") == 1);
}

TEST_F(LauncherUpdateTest, FailuresReachTheErrorClosureAndLeaveNothing)
{
  const struct
  {
    const char *name;
    testsupport::HttpResponse main, failback;
  } cases[] = {
    {"wrong digest", body(answer(md5("something else"))), status(500)},
    {"no item", body("NOITEM"), body("NOITEM")},
    {"failing service", status(500), status(503)},
    {"garbled, then failing at the fail-back", body("hello"), status(500)},
    {"empty file", body(answer(md5(""))), status(500)},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pivontest::run("::calls.clear()"));
    // Kept last in the list because the empty installer route stays in place for the rest of the
    // loop.
    if (std::string(c.name) == "empty file")
      server().on("/files/launcher.bin", [](const testsupport::HttpRequest &) { return body(""); });
    serve("/launcher/update.php", c.main, c.failback);
    start();
    EXPECT_THAT(outcome(), ::testing::ElementsAre("error"));
    EXPECT_TRUE(savedFiles().empty());
  }
}

TEST_F(LauncherUpdateTest, TheFailbackAddressKeepsTheServiceName)
{
  serve("/launcher/update.php", status(500), body(answer(md5(installer))));
  start();
  EXPECT_THAT(outcome(), ::testing::ElementsAre("done"));
  const auto got = server().requests();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].localAddress, "127.0.0.1");
  EXPECT_EQ(got[1].localAddress, "127.0.0.2");
  EXPECT_EQ(got[1].path, "/launcher/update.php");
  EXPECT_EQ(got[1].headers.at("host"), "localhost:" + std::to_string(server().port()));
  EXPECT_EQ(savedFiles().size(), 1u);
}

// With no folder, no progress closure or no done closure, updateLauncher returns without asking
// the server or calling the error closure, since only one "error" arrives; the plain http base
// address then fails before any request and no launcher_upd folder is made.
TEST_F(LauncherUpdateTest, NothingIsAskedWithoutFolderOrClosuresOrOverPlainHttp)
{
  serve("/launcher/update.php", body(answer(md5(installer))), status(500));
  updateLauncher("", root().slotValue("onProgress"), root().slotValue("onDone"), root().slotValue("onError"));
  updateLauncher(folder.c_str(), PivonObject(), root().slotValue("onDone"), root().slotValue("onError"));
  updateLauncher(folder.c_str(), root().slotValue("onProgress"), PivonObject(), root().slotValue("onError"));
  update_service_base_address = "http://127.0.0.1:" + std::to_string(server().port());
  start();
  EXPECT_THAT(outcome(), ::testing::ElementsAre("error"));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(fs::exists(folder + "/launcher_upd"));
}

TEST_F(LauncherUpdateTest, AnInstallerThatCannotBeSavedShowsAnErrorBoxAndCallsTheErrorClosure)
{
  std::vector<std::string> boxes;
  ShellServices services;
  services.errorMessage = [&boxes](const char *text, const char *caption) {
    boxes.push_back(std::string(caption) + "|" + text);
  };
  install_shell_services(services);
  // A launcher ID too long for a file name: the write fails.
  launcher_state().launcherId = std::string(300, 'x');
  serve("/launcher/update.php", body(answer(md5(installer))), status(500));
  start();
  EXPECT_THAT(outcome(), ::testing::ElementsAre("error"));
  // Empty services replace the ones capturing the local boxes vector before it goes out of scope.
  install_shell_services(ShellServices());
  EXPECT_TRUE(savedFiles().empty());
  // Without translations the keys stand for their texts.
  EXPECT_THAT(boxes, ::testing::ElementsAre("vyplex/launcher_upd_caption|vyplex/err_save_file"));
}
