// AppUpdater against the local update service (127.0.0.1, fail-back 127.0.0.2): the version
// request and its one fail-back, the download with its fields, the stored archive and its
// checks; and the unpacking of a zip update with its backup and restore.
#include "launcher/shell/appUpdater.h"

#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "tests/support/manifestFixture.h"
#include "tests/support/suiteHttpsService.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/session/vyHttp.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

using testsupport::HttpRequest;
using testsupport::HttpResponse;
namespace fs = std::filesystem;

namespace
{
std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Hex MD5 of the text; offer uses it as the default digest.
std::string md5(const std::string &s) { return vy_md5_hex(s.data(), s.size()); }
// A query with its %XX escapes decoded.
std::string decoded(const std::string &query)
{
  // Turns each % followed by two hex digits into one byte, so "a%2Fb" becomes "a/b". A '%' with
  // fewer than two characters after it is copied as it is, and '+' is left untouched.
  std::string out;
  for (size_t i = 0; i < query.size(); ++i)
    if (query[i] == '%' && i + 2 < query.size())
    {
      out += char(std::stoi(query.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    else
      out += query[i];
  return out;
}

std::string read_text(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_text(const fs::path &p, const std::string &text)
{
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Records every outcome as a line; optionally downloads on an update and stores what arrives.
class RecordingClient : public AppUpdateClient
{
public:
  std::string getAppId() override { return appId; }
  std::string getLocalVersion() override { return local; }
  bool isUpdateStopped() override { return stopped; }
  // Records the outcome first, then, when asked, starts the download from inside the callback, so
  // the download chains off the version answer.
  void onVersionChecked(bool updateAvailable) override
  {
    add(std::string("checked ") + (updateAvailable ? "1" : "0"));
    if (updateAvailable && downloadOnUpdate)
      updater->downloadUpdate();
  }
  void onVersionCheckFailed(int code) override { add("failed " + std::to_string(code)); }
  void onUpdateReceived(const std::vector<uint8_t> &body, const std::string &mimeType) override
  {
    // The line holds the type and the body; when saveTo is set, the outcome of saveUpdate replaces
    // it.
    std::string line = "received " + mimeType + " " + std::string(body.begin(), body.end());
    if (!saveTo.empty())
    {
      AppUpdate::SaveResult r = updater->saveUpdate(body, VyPath(saveTo));
      line = r == AppUpdate::SaveResult::Saved ? "saved" : r == AppUpdate::SaveResult::Rejected ? "rejected" : "unwritten";
    }
    add(line);
  }
  void onDownloadFailed(int code) override { add("download failed " + std::to_string(code)); }
  bool acceptFile(const VyPath &target, const std::vector<uint8_t> &) override
  {
    // Refuses only a file whose name equals refused; an empty refused accepts every file.
    return refused.empty() || target.getName().str() != refused;
  }

  std::vector<std::string> lines()
  {
    // The updater's callbacks and the test thread both touch events, so every read and write takes
    // the mutex.
    std::lock_guard<std::mutex> g(mutex);
    return events;
  }
  bool waitLines(size_t n) { return sapitest::wait_until([&] { return lines().size() >= n; }); }

  std::string appId = "tool";
  std::string local;
  // Atomic, as the updater may read it from another thread while the test writes it.
  std::atomic<bool> stopped{false};
  bool downloadOnUpdate = false;
  std::string saveTo;
  std::string refused;
  // Set by make(), so the callbacks can call downloadUpdate and saveUpdate on the updater under
  // test.
  AppUpdater *updater = nullptr;

private:
  void add(const std::string &line)
  {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(line);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

class AppUpdaterTest : public testsupport::SuiteHttpsService<::testing::Test>
{
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(SuiteHttpsService::SetUp());
    // HTTPS to localhost is checked against the suite's own CA file.
    VyHttp::instance()->setCaFile("localhost", VyPath(server().caFile()));
    saved = app_updater_addresses();
    app_updater_addresses() = {server().url(""), "127.0.0.2"};
    // mkdtemp fills the template in place, so it must be a writable array.
    char tmpl[] = "/tmp/velkrin_appupdXXXXXX";
    scratch = mkdtemp(tmpl);
  }
  void TearDown() override
  {
    app_updater_addresses() = saved;
    fs::remove_all(scratch);
  }
  std::unique_ptr<AppUpdater> make(RecordingClient &client)
  {
    auto u = std::make_unique<AppUpdater>(client, 3);
    // Links the client back to its updater before any request can call back.
    client.updater = u.get();
    return u;
  }
  // The service offers this file (served as given) for every application.
  void offer(const std::string &file, const std::string &type = "application/zip", const std::string &digest = "")
  {
    HttpResponse answer;
    // For example, offer("FILE-BYTES") answers update.php with the MD5 of FILE-BYTES, a line feed
    // and the URL of /files/update.bin, which then serves FILE-BYTES with the given type.
    answer.body = (digest.empty() ? md5(file) : digest) + "\n" + server().url("/files/update.bin");
    server().canned("/launcher/update.php", answer);
    HttpResponse f;
    f.body = file;
    f.contentType = type;
    server().canned("/files/update.bin", f);
  }

  AppUpdaterAddresses saved;
  fs::path scratch;
  sapitest::LogLines log;
};

TEST_F(AppUpdaterTest, TheVersionAnswerIsComparedByteForByte)
{
  struct Row
  {
    std::string local, answer, expected;
  };
  const Row rows[] = {
    {"1.2", "1.2", "checked 0"},
    {"1.2", "1.2\n", "checked 1"}, // a trailing line feed is a different version
    {"1.2", "1.1", "checked 1"},   // an older one as well
    {"", "", "checked 0"},
  };
  for (const Row &row : rows)
  {
    // Cleared for each row, so requestsTo counts only this row's requests.
    server().clearRequests();
    HttpResponse r;
    r.body = row.answer;
    server().canned("/launcher/version.php", r);
    RecordingClient client;
    client.local = row.local;
    auto updater = make(client);
    updater->requestVersion();
    ASSERT_TRUE(client.waitLines(1));
    // Destroying the updater first means no late callback can add a line after the check.
    updater.reset();
    EXPECT_EQ(client.lines(), std::vector<std::string>{row.expected}) << row.answer;
    auto asked = requestsTo("/launcher/version.php");
    ASSERT_EQ(asked.size(), 1u);
    // Only the identifier: the version goes with the download alone.
    EXPECT_EQ(asked[0].query, "app_id=tool");
  }
}

TEST_F(AppUpdaterTest, AFailedVersionRequestIsRepeatedOnceAtTheFailbackAddress)
{
  // The handler answers 503 unless the request reached 127.0.0.2. Its body, 2.0, equals the local
  // version, so the fail-back ends in "checked 0".
  server().on("/launcher/version.php", [](const HttpRequest &r) {
    HttpResponse a;
    a.body = "2.0";
    if (r.localAddress != "127.0.0.2")
      a.status = 503;
    return a;
  });
  RecordingClient client;
  client.local = "2.0";
  auto updater = make(client);
  updater->requestVersion();
  ASSERT_TRUE(client.waitLines(1));
  updater.reset();
  EXPECT_EQ(client.lines(), std::vector<std::string>{"checked 0"});
  auto asked = requestsTo("/launcher/version.php");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].localAddress, "127.0.0.1");
  EXPECT_EQ(asked[1].localAddress, "127.0.0.2");
  // The fail-back keeps the service's host name (its certificate is checked against it).
  EXPECT_EQ(asked[1].headers["host"], "localhost:" + std::to_string(server().port()));
  EXPECT_TRUE(log.has("Couldn't work with " + server().url("/launcher/version.php") + ", doing failback call"));
}

TEST_F(AppUpdaterTest, AServiceDownIsReportedOnceAfterTheFailback)
{
  HttpResponse down;
  down.status = 503;
  // Both addresses answer 503, so the failure is reported once, after exactly two requests.
  server().canned("/launcher/version.php", down);
  RecordingClient client;
  auto updater = make(client);
  updater->requestVersion();
  ASSERT_TRUE(client.waitLines(1));
  updater.reset();
  EXPECT_EQ(client.lines(), std::vector<std::string>{"failed 22"});
  EXPECT_EQ(requestsTo("/launcher/version.php").size(), 2u);
}

TEST_F(AppUpdaterTest, AnAbortedVersionRequestHasNoFailback)
{
  HttpResponse stall;
  stall.body = "1";
  // The 15-second stall keeps the request open. waitRequests makes sure it has reached the service
  // before the updater is destroyed.
  stall.stallMs = 15000;
  server().canned("/launcher/version.php", stall);
  RecordingClient client;
  auto updater = make(client);
  updater->requestVersion();
  ASSERT_TRUE(server().waitRequests(1, 20000));
  // Deleting the updater cancels the request and waits for its end.
  updater.reset();
  EXPECT_EQ(client.lines(), std::vector<std::string>{"failed 42"});
  EXPECT_EQ(requestsTo("/launcher/version.php").size(), 1u);
}

TEST_F(AppUpdaterTest, TheDownloadSendsItsFieldsAndHandsOverTheFileWithItsType)
{
  struct Row
  {
    std::string local, ver, type;
  };
  // An empty local version is sent as ver=-; the file's type reaches the client exactly as served,
  // parameters and emptiness included.
  const Row rows[] = {
    {"", "-", "application/zip"},
    {"1.0", "1.0", "application/zip; charset=binary"}, // parameters stay part of the type
    {"1.0", "1.0", ""}, // the file's own empty type, not the version answer's
  };
  HttpResponse newer;
  newer.body = "2.0";
  // An answer of 2.0 differs from every row's local version, so each row downloads.
  server().canned("/launcher/version.php", newer);
  for (const Row &row : rows)
  {
    server().clearRequests();
    offer("FILE-BYTES", row.type);
    RecordingClient client;
    client.local = row.local;
    client.downloadOnUpdate = true;
    auto updater = make(client);
    updater->requestVersion();
    ASSERT_TRUE(client.waitLines(2));
    updater.reset();
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"checked 1", "received " + row.type + " FILE-BYTES"}));
    auto asked = requestsTo("/launcher/update.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(decoded(asked[0].query), "app_id=tool&consist=1&ver=" + row.ver);
  }
}

TEST_F(AppUpdaterTest, AFileThatNeverMatchesItsDigestFailsTheDownload)
{
  HttpResponse newer;
  newer.body = "2.0";
  server().canned("/launcher/version.php", newer);
  // A digest of 32 'a' characters that FILE-BYTES never hashes to.
  offer("FILE-BYTES", "application/zip", std::string(32, 'a'));
  RecordingClient client;
  client.downloadOnUpdate = true;
  auto updater = make(client);
  updater->requestVersion();
  ASSERT_TRUE(client.waitLines(2));
  updater.reset();
  EXPECT_EQ(client.lines(), (std::vector<std::string>{"checked 1", "download failed 95"}));
}

// saveUpdate: the archive is checked, written under a temporary name and renamed over the old
// one only when sound.
TEST_F(AppUpdaterTest, AStoredArchiveReplacesTheOldOneOnlyWhenItPassesItsCheck)
{
  struct Row
  {
    const char *what;
    std::string file;
    const char *expected;
  };
  // Only an archive with version.txt at its top level and no entry that leaves the folder, is
  // absolute or is a link is saved.
  const Row rows[] = {
    {"sound", vyd_fixture_zip({{"version.txt", "2.0\n"}, {"page.html", "new"}}), "saved"},
    {"no version entry", vyd_fixture_zip({{"page.html", "new"}}), "rejected"},
    {"version entry in a folder", vyd_fixture_zip({{"sub/version.txt", "2.0"}}), "rejected"},
    {"entry leaving the folder", vyd_fixture_zip({{"version.txt", "2.0"}, {"../evil.html", "x"}}), "rejected"},
    {"backslash entry leaving the folder", vyd_fixture_zip({{"version.txt", "2.0"}, {"..\\evil.html", "x"}}), "rejected"},
    {"absolute entry", vyd_fixture_zip({{"version.txt", "2.0"}, {"/tmp/evil.html", "x"}}), "rejected"},
    {"link entry", vyd_fixture_zip({{"version.txt", "2.0"}, {"link", "/etc", 0, true}}), "rejected"},
    {"broken zip", "PK\x03\x04 this is no archive at all", "rejected"},
  };
  HttpResponse newer;
  newer.body = "2.0";
  server().canned("/launcher/version.php", newer);
  const std::string old = vyd_fixture_zip({{"version.txt", "1.0"}});
  for (const Row &row : rows)
  {
    // The plug folder is rebuilt for each row, holding only the old archive.
    fs::remove_all(scratch / "plug");
    write_text(scratch / "plug/tool.zip", old);
    offer(row.file);
    RecordingClient client;
    client.downloadOnUpdate = true;
    client.saveTo = (scratch / "plug/tool.zip").string();
    auto updater = make(client);
    updater->requestVersion();
    ASSERT_TRUE(client.waitLines(2)) << row.what;
    updater.reset();
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"checked 1", row.expected})) << row.what;
    // The archive must hold the new bytes only when saved, and the old bytes after any rejection.
    EXPECT_EQ(read_text(scratch / "plug/tool.zip"), std::string(row.expected) == "saved" ? row.file : old) << row.what;
    // No temporary file is left beside the archive.
    size_t files = 0;
    // Exactly one regular file means the write under a temporary name left nothing behind.
    for (auto &e : fs::directory_iterator(scratch / "plug"))
      files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << row.what;
  }
}

class AppUnpackTest : public AppUpdaterTest
{
protected:
  void SetUp() override
  {
    AppUpdaterTest::SetUp();
    target = scratch / "app";
    temp = scratch / "tmp";
    fs::create_directories(target);
    fs::create_directories(temp);
    write_text(target / "a.txt", "old-a");
    write_text(target / "sub/c.txt", "old-c");
  }
  bool install(const std::string &zip, const std::string &type = "application/zip")
  {
    // Hands the zip bytes and their type to installUpdate, unpacking into target and using temp as
    // its temporary folder.
    return updater->installUpdate(bytes_of(zip), type, VyPath(target.string()), VyPath(temp.string()));
  }
  size_t obsoleteCount()
  {
    size_t n = 0;
    // Counts the regular files directly inside target/.obsolete, where replaced files are kept.
    if (fs::exists(target / ".obsolete"))
      for (auto &e : fs::directory_iterator(target / ".obsolete"))
        n += e.is_regular_file();
    return n;
  }
  // client is declared before updater, so it is constructed by the time the member initialiser
  // calls make(client).
  RecordingClient client;
  std::unique_ptr<AppUpdater> updater = make(client);
  fs::path target, temp;
};

TEST_F(AppUnpackTest, TheTypeDecidesWhetherAnUpdateIsUnpacked)
{
  const std::string zip = vyd_fixture_zip({{"a.txt", "new-a"}});
  // With no type, bytes that are not a zip are logged as application/octet-stream and not
  // installed.
  EXPECT_FALSE(install(std::string("MZ\x90\x00\x03 program", 13), ""));
  EXPECT_TRUE(log.has("Unknown update MIME application/octet-stream"));
  // A type with parameters passes through the download but is not accepted for unpacking.
  EXPECT_FALSE(install(zip, "application/zip; charset=binary"));
  EXPECT_TRUE(log.has("Unknown update MIME application/zip; charset=binary"));
  EXPECT_EQ(read_text(target / "a.txt"), "old-a");
  // Without a type the first bytes tell a zip.
  EXPECT_TRUE(install(zip, ""));
  EXPECT_EQ(read_text(target / "a.txt"), "new-a");
}

TEST_F(AppUnpackTest, AnUpdateReplacesFilesAndKeepsTheOldOnesInObsolete)
{
  const int64_t when = 1500000000;
  // The entries replace two files, add one in new folders and create an empty folder; a.txt
  // carries an mtime of 1500000000 that must be kept.
  ASSERT_TRUE(install(vyd_fixture_zip({{"a.txt", "new-a", when}, {"sub/c.txt", "new-c"}, {"deep/new/d.txt", "d"},
    {"folder/", "", 0, false, true}})));
  EXPECT_EQ(read_text(target / "a.txt"), "new-a");
  EXPECT_EQ(read_text(target / "sub/c.txt"), "new-c");
  EXPECT_EQ(read_text(target / "deep/new/d.txt"), "d");
  EXPECT_TRUE(fs::is_directory(target / "folder"));
  EXPECT_EQ(vy_file_mtime(VyPath((target / "a.txt").string())), when);
  // Only the two replaced files are backed up; new files have nothing to keep.
  EXPECT_EQ(obsoleteCount(), 2u);
  EXPECT_TRUE(log.has("Updated " + (target / "a.txt").string()));
}

TEST_F(AppUnpackTest, AFailedEntryRestoresEveryReplacedFileAndRemovesTheNewOnes)
{
  // The third entry would replace a folder with a file: the update fails there.
  fs::create_directories(target / "blocker");
  // The entry named blocker would replace an existing folder with a file. Every earlier change
  // must be undone: a.txt and sub/c.txt restored, added.txt removed and .obsolete left empty.
  ASSERT_FALSE(install(
    vyd_fixture_zip({{"a.txt", "new-a"}, {"sub/c.txt", "new-c"}, {"added.txt", "new"}, {"blocker", "file"}})));
  EXPECT_EQ(read_text(target / "a.txt"), "old-a");
  EXPECT_EQ(read_text(target / "sub/c.txt"), "old-c");
  EXPECT_FALSE(fs::exists(target / "added.txt"));
  EXPECT_TRUE(fs::is_directory(target / "blocker"));
  EXPECT_EQ(obsoleteCount(), 0u);
  EXPECT_TRUE(log.has("Update failed, restoring files from backup"));
}

TEST_F(AppUnpackTest, ADuplicateEntryStillRestoresTheOriginalFile)
{
  // Two entries named a.txt (the second renamed in place), then a failing one.
  std::string zip = vyd_fixture_zip({{"a.txt", "first"}, {"b.txt", "second"}, {"blocker", "file"}});
  // Every occurrence of "b.txt" in the archive's bytes becomes "a.txt". Both names are five bytes
  // long, so no offsets move. The backup must come from the original a.txt, not from the first
  // entry's "first".
  for (size_t at; (at = zip.find("b.txt")) != std::string::npos;)
    zip.replace(at, 5, "a.txt");
  fs::create_directories(target / "blocker");
  ASSERT_FALSE(install(zip));
  EXPECT_EQ(read_text(target / "a.txt"), "old-a");
}

TEST_F(AppUnpackTest, EntriesLeavingTheFolderRefuseTheWholeUpdate)
{
  fs::create_directories(scratch / "outside");
  fs::create_directory_symlink(scratch / "outside", target / "link");
  // Each archive puts a.txt before the bad entry, which climbs out with '/' or '\\', is absolute,
  // is a link, or passes through the link already in target; a.txt must still read old-a
  // afterwards.
  const std::string zips[] = {
    vyd_fixture_zip({{"a.txt", "new-a"}, {"../evil.txt", "x"}}),
    vyd_fixture_zip({{"a.txt", "new-a"}, {"..\\evil.txt", "x"}}),
    vyd_fixture_zip({{"a.txt", "new-a"}, {(scratch / "evil.txt").string(), "x"}}),
    vyd_fixture_zip({{"a.txt", "new-a"}, {"lnk", "/etc", 0, true}}),
    // A link already in the folder is never followed out of it.
    vyd_fixture_zip({{"a.txt", "new-a"}, {"link/evil.txt", "x"}}),
  };
  for (const std::string &zip : zips)
  {
    EXPECT_FALSE(install(zip));
    EXPECT_EQ(read_text(target / "a.txt"), "old-a");
    EXPECT_FALSE(fs::exists(scratch / "evil.txt"));
    EXPECT_FALSE(fs::exists(scratch / "outside/evil.txt"));
    EXPECT_FALSE(fs::exists(target / "lnk"));
  }
}

TEST_F(AppUnpackTest, AFileTheClientRefusesKeepsItsOldContent)
{
  client.refused = "a.txt";
  // The install still succeeds; a.txt keeps its old content while sub/c.txt is updated.
  ASSERT_TRUE(install(vyd_fixture_zip({{"a.txt", "new-a"}, {"sub/c.txt", "new-c"}})));
  EXPECT_EQ(read_text(target / "a.txt"), "old-a");
  EXPECT_EQ(read_text(target / "sub/c.txt"), "new-c");
  EXPECT_TRUE(log.has("Skipped update of " + (target / "a.txt").string()));
}
} // namespace
