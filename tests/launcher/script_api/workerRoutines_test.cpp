/*
 * Tests the worker routines that run file jobs away from the main thread: emptying a folder tree,
 * cleaning up old logs, zipping a folder and reading a bencoded file. All but the clean-up report
 * back through a script closure. The fixture makes two temporary folders and registers only
 * `scratch` with script_folders, so `outside` is a place the routines must refuse. It also defines
 * a script function onDone that counts its calls in ::done and keeps its first argument in
 * ::result. A test starts a routine and then pumps until ::done reaches a running total, so the
 * counts add up within one test.
 */
#include "launcher/script_api/workerRoutines.h"

#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "vyplex/base/vyFileSystem.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <zip.h>

#include "script_vm/pvStreamLib.h"

using namespace sapitest;
namespace fs = std::filesystem;

namespace
{
// mkdtemp replaces the trailing XXXXXX in place, which is why the template lives in a mutable
// std::string passed by data(). A failed mkdtemp gives an empty path, which SetUp asserts against.
fs::path make_scratch(const char *tag)
{
  std::string tmpl = (fs::temp_directory_path() / (std::string("velkrin_") + tag + "_XXXXXX")).string();
  char *made = mkdtemp(tmpl.data());
  return made ? fs::path(made) : fs::path();
}

// Creates any missing parent folders first, so a test can name a nested file directly. The
// temporary ofstream writes in binary mode and closes at the end of the statement.
void write(const fs::path &p, const std::string &bytes)
{
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Reads the entry names through libzip. An archive that cannot be opened gives an empty set, so a
// comparison against the expected names fails instead of crashing.
std::set<std::string> zip_entries(const fs::path &archive)
{
  std::set<std::string> names;
  int err = 0;
  zip_t *za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za)
    return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++)
    names.insert(zip_get_name(za, zip_uint64_t(i), 0));
  zip_close(za);
  return names;
}

class WorkerRoutinesTest : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    // Clears any shutdown left set, so routines post their results; the last test sets the event
    // on purpose.
    script_shutdown_event.reset();
    scratch = make_scratch("sapi_in");
    outside = make_scratch("sapi_out");
    ASSERT_FALSE(scratch.empty());
    ASSERT_FALSE(outside.empty());
    // Only scratch is registered, so every path under outside counts as outside the launcher's
    // folders.
    script_folders().add(scratch.string());
    // onDone takes any number of arguments; with none, as when the routine passes no value,
    // ::result becomes null.
    ASSERT_TRUE(pivontest::run(R"(
      ::done <- 0
      ::result <- null
      function onDone(...) { ::done++; ::result = vargv.len() ? vargv[0] : null }
    )"));
  }
  void TearDown() override
  {
    // Stops the worker threads before the folders are deleted, so no routine is still touching
    // them; clearing the folder list keeps it from leaking into the next test.
    script_threads.stopAll();
    script_folders().clear();
    fs::remove_all(scratch);
    fs::remove_all(outside);
    ScriptApiTest::TearDown();
  }
  PivonObject closure() { return root().slotValue("onDone"); }
  int64_t done() { return root().slotValue("done").asInteger(); }
  // Compares with >= against a running total, so each test passes 1, 2, 3 and so on rather than
  // resetting ::done.
  bool waitDone(int64_t n) { return pump_until([&] { return done() >= n; }); }
  PivonObject result() { return root().slotValue("result"); }

  fs::path scratch, outside;
};

TEST_F(WorkerRoutinesTest, RemoveTreeEmptiesTheFolderAndRemovesLinksWithoutFollowingThem)
{
  write(scratch / "tree/a.txt", "a");
  write(scratch / "tree/sub/deeper/b.txt", "b");
  write(outside / "keep.txt", "precious");
  // The link points outside; the routine must delete the link itself without descending into it,
  // so keep.txt survives.
  fs::create_directory_symlink(outside, scratch / "tree/sub/out");
  removeTree((scratch / "tree").c_str(), closure());
  ASSERT_TRUE(waitDone(1));
  // The named folder itself stays and only its contents go.
  EXPECT_TRUE(fs::is_directory(scratch / "tree"));
  EXPECT_TRUE(fs::is_empty(scratch / "tree"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A missing folder inside is fine too; the closure is called all the same.
  removeTree((scratch / "missing").c_str(), closure());
  ASSERT_TRUE(waitDone(2));
}

TEST_F(WorkerRoutinesTest, FileRoutinesRefusePathsOutsideTheLaunchersFolders)
{
  write(outside / "keep.txt", "precious");
  write(outside / "data.bin", "d1:ai1ee");
  fs::create_directory_symlink(outside, scratch / "link");
  const std::string home = vy_home_folder().str();
  // The refused paths are the root, the home folder, a plain outside folder, a path that climbs
  // out through "..", and a link inside scratch that leads out.
  const std::string refused[] = {
    "/",
    home,
    outside.string(),
    (scratch / ".." / outside.filename()).string(),
    (scratch / "link").string(),
  };
  int calls = 0;
  for (const std::string &path : refused)
  {
    SCOPED_TRACE(path);
    // The log is cleared for each path, so has() sees only this path's refusal message.
    log.clear();
    removeTree(path.c_str(), closure());
    // Each refused call still runs the closure, so the running total grows by one per path.
    EXPECT_TRUE(waitDone(++calls));
    EXPECT_TRUE(log.has("Path " + VyPath(path).str() + " is outside the launcher's folders, refused"));
  }
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // The same folder as a clean-up entry: nothing deleted.
  PivonObject settings;
  // A clean-up entry is [folder, age in days, file count, size]; here only the count of 1 is
  // active, which would delete files if the folder were accepted.
  ASSERT_TRUE(pivontest::run(("return [[\"" + outside.string() + "\", 0, 1, 0]]").c_str(), &settings));
  cleanupLogs(settings);
  // cleanupLogs takes no closure, so stopping the worker threads is what waits for its work to
  // end.
  script_threads.stopAll();
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A zip of an outside folder, or into one, reports false and writes nothing.
  write(scratch / "z/a.txt", "a");
  zipFolder(outside.c_str(), (scratch / "o.zip").c_str(), closure());
  ASSERT_TRUE(waitDone(++calls));
  EXPECT_FALSE(result().asBool());
  zipFolder((scratch / "z").c_str(), (outside / "o.zip").c_str(), closure());
  ASSERT_TRUE(waitDone(++calls));
  EXPECT_FALSE(result().asBool());
  EXPECT_FALSE(fs::exists(scratch / "o.zip"));
  EXPECT_FALSE(fs::exists(outside / "o.zip"));

  // An outside bencoded file reads as nothing.
  bdecodeFile((scratch / "link/data.bin").c_str(), closure());
  ASSERT_TRUE(waitDone(++calls));
  EXPECT_EQ(result().valueType(), OT_TABLE);
  EXPECT_EQ(result().length(), 0);
}

TEST_F(WorkerRoutinesTest, AddedFoldersAndTheirRemovalDecideWhatIsInside)
{
  // A path under a registered folder counts as inside even though it does not exist.
  EXPECT_TRUE(script_folders().contains((scratch / "x/y").string()));
  EXPECT_FALSE(script_folders().contains(outside.string()));
  script_folders().add(outside.string());
  EXPECT_TRUE(script_folders().contains((outside / "game").string()));
  script_folders().remove(outside.string());
  EXPECT_FALSE(script_folders().contains((outside / "game").string()));
  // Adding the root or the home folder grants nothing.
  script_folders().add("/");
  script_folders().add(vy_home_folder().str());
  EXPECT_FALSE(script_folders().contains(outside.string()));
  EXPECT_FALSE(script_folders().contains(vy_home_folder().str() + "/x"));
}

class CleanupLogsTest : public WorkerRoutinesTest
{
protected:
  // Runs the clean-up with the given entries (script text of the elements) followed by a
  // sentinel entry whose one deletion shows that every earlier entry was handled.
  void cleanup(const std::string &entries)
  {
    // The sentinel holds two files, with old.txt dated to 1000 seconds into the epoch. A count
    // limit of 1 therefore deletes only old.txt, and because the entries are handled in order,
    // that deletion marks the end of the run.
    write(scratch / "sentinel/old.txt", "o");
    write(scratch / "sentinel/new.txt", "n");
    vy_set_file_mtime(VyPath((scratch / "sentinel/old.txt").string()), 1000);
    PivonObject settings;
    // With entries empty this gives "return [[sentinel, 0, 1, 0]]"; otherwise the entries come
    // first, joined by a comma.
    std::string text = "return [" + entries + (entries.empty() ? "" : ", ") + "[\"" + (scratch / "sentinel").string() + "\", 0, 1, 0]]";
    ASSERT_TRUE(pivontest::run(text.c_str(), &settings));
    cleanupLogs(settings);
    ASSERT_TRUE(wait_until([&] { return !fs::exists(scratch / "sentinel/old.txt"); }));
    script_threads.stopAll();
  }
  void file(const std::string &name, int64_t ageDays, size_t size = 1)
  {
    fs::path p = scratch / "logs" / name;
    // At most 16 bytes are really written and resize_file grows the file to the requested size, so
    // a 100 MiB file costs no large write.
    write(p, std::string(std::min<size_t>(size, 16), 'x'));
    if (size > 16)
      fs::resize_file(p, size);
    // Backdates the file by whole days plus 60 seconds, so a file of N days is strictly older than
    // N days when checked. For example, ageDays 30 gives an mtime 2592060 seconds in the past.
    vy_set_file_mtime(VyPath(p.string()), int64_t(time(nullptr)) - ageDays * 86400 - 60);
  }
  bool has(const std::string &name) { return fs::exists(scratch / "logs" / name); }
  // The folder path in double quotes, ready to drop into script text.
  std::string logs() { return std::string("\"").append((scratch / "logs").string()).append("\""); }
};

// The limits are 30 days, 10 files and 100. ancient.txt (40 days) goes by age, and huge.txt, one
// byte over 100 MiB, goes by size. That leaves twelve files aged 20 down to 9 days, so the count
// removes the two oldest, f0 and f1. .hidden is left alone and is not counted either: if it were
// counted, thirteen files would cost f2 as well.
TEST_F(CleanupLogsTest, DeletesByAgeAndSizeThenTheOldestBeyondTheCount)
{
  file("ancient.txt", 40);
  file("huge.txt", 1, (size_t(100) << 20) + 1);
  for (int i = 0; i < 12; i++)
    file(std::string("f").append(std::to_string(i)) + ".txt", 20 - i);
  write(scratch / "logs/.hidden", "h");
  cleanup("[" + logs() + ", 30, 10, 100]");
  EXPECT_FALSE(has("ancient.txt"));
  EXPECT_FALSE(has("huge.txt"));
  EXPECT_FALSE(has("f0.txt")); // the two oldest of the twelve left
  EXPECT_FALSE(has("f1.txt"));
  for (int i = 2; i < 12; i++)
    EXPECT_TRUE(has(std::string("f").append(std::to_string(i)) + ".txt")) << i;
  EXPECT_TRUE(has(".hidden"));
  EXPECT_TRUE(log.has("Obsolete file " + (scratch / "logs/ancient.txt").string() + " removed"));
  EXPECT_TRUE(log.has("Looking for obsolete logs in " + (scratch / "logs").string() + "..."));
}

TEST_F(CleanupLogsTest, ALimitOfZeroOrLessSwitchesItsRuleOff)
{
  for (int i = 0; i < 5; i++)
    file(std::string("f").append(std::to_string(i)) + ".txt", 100 + i, 4096);
  // Only the count rule: three stay, whatever their age and size.
  cleanup("[" + logs() + ", 0, 3, -1]");
  EXPECT_FALSE(has("f4.txt"));
  EXPECT_FALSE(has("f3.txt"));
  EXPECT_TRUE(has("f2.txt") && has("f1.txt") && has("f0.txt"));
  // Only the age rule: the count is free.
  file("young.txt", 0);
  // With an age limit of 101 days, f2 (102 days) and f1 (101 days plus 60 s) are too old. f0 at
  // 100 days stays, and the count of 0 no longer trims anything.
  cleanup("[" + logs() + ", 101, 0, 0]");
  EXPECT_FALSE(has("f2.txt") || has("f1.txt"));
  EXPECT_TRUE(has("f0.txt"));
  EXPECT_TRUE(has("young.txt"));
}

TEST_F(CleanupLogsTest, ReadsEntriesUpToTheFirstNullAndSkipsEmptyOnes)
{
  file("a.txt", 50);
  file("b.txt", 50);
  write(outside / "linked.txt", "keep");
  vy_set_file_mtime(VyPath((outside / "linked.txt").string()), 1000);
  fs::create_directory_symlink(outside, scratch / "logs/out");
  // The table form does nothing at all.
  PivonObject table;
  ASSERT_TRUE(pivontest::run(("return {a = [" + logs() + ", 1, 0, 0]}").c_str(), &table));
  cleanupLogs(table);
  script_threads.stopAll();
  EXPECT_TRUE(has("a.txt"));
  // An empty name and all-zero limits are skipped; reading stops at null; files reached
  // through a link that leaves the folder are left alone.
  cleanup("[\"\", 1, 1, 1], [" + logs() + ", 0, 0, 0], [" + logs() + ", 30, 0, 0]");
  EXPECT_FALSE(has("a.txt") || has("b.txt"));
  EXPECT_TRUE(fs::exists(outside / "linked.txt"));

  file("c.txt", 50);
  PivonObject stopped;
  // Reading stops at the leading null, so the entry after it never runs and c.txt stays.
  ASSERT_TRUE(pivontest::run(("return [null, [" + logs() + ", 1, 0, 0]]").c_str(), &stopped));
  cleanupLogs(stopped);
  script_threads.stopAll();
  EXPECT_TRUE(has("c.txt"));
}

TEST_F(WorkerRoutinesTest, ZipFolderWritesRelativeEntriesAndReplacesTheArchive)
{
  write(scratch / "src/a.txt", "alpha");
  write(scratch / "src/Sub/b.txt", "beta");
  write(scratch / "src/.dot", "hidden");
  const fs::path archive = scratch / "out/pack.zip";
  fs::create_directories(archive.parent_path());
  zipFolder((scratch / "src").c_str(), archive.c_str(), closure());
  ASSERT_TRUE(waitDone(1));
  EXPECT_TRUE(result().asBool());
  // Entries are named relative to the zipped folder; the dot file is left out and folders get no
  // entry of their own.
  EXPECT_EQ(zip_entries(archive), (std::set<std::string>{"a.txt", "Sub/b.txt"}));
  EXPECT_TRUE(log.has("a.txt added to pack.zip #0"));

  fs::remove(scratch / "src/a.txt");
  zipFolder((scratch / "src").c_str(), archive.c_str(), closure());
  ASSERT_TRUE(waitDone(2));
  EXPECT_TRUE(result().asBool());
  EXPECT_EQ(zip_entries(archive), (std::set<std::string>{"Sub/b.txt"}));

  // Empty folder: false, no archive. Missing folder: no call at all.
  fs::create_directories(scratch / "empty");
  zipFolder((scratch / "empty").c_str(), (scratch / "out/e.zip").c_str(), closure());
  ASSERT_TRUE(waitDone(3));
  EXPECT_FALSE(result().asBool());
  EXPECT_FALSE(fs::exists(scratch / "out/e.zip"));
  EXPECT_TRUE(log.has("No files found in " + (scratch / "empty").string() + ", nothing to zip"));
  // A missing folder runs no closure, so this call is not waited for and only the log is checked.
  zipFolder((scratch / "nothing").c_str(), (scratch / "out/n.zip").c_str(), closure());
  EXPECT_TRUE(log.has("Folder " + (scratch / "nothing").string() + " doesn't exist, nothing to zip"));
}

TEST_F(WorkerRoutinesTest, ZipFolderReportsFailureAndLeavesNoPartialArchive)
{
  write(scratch / "src/a.txt", "alpha");
  write(outside / "secret.txt", "secret");
  // A file that leads out of the folder is left out, and the result says so.
  fs::create_symlink(outside / "secret.txt", scratch / "src/link.txt");
  zipFolder((scratch / "src").c_str(), (scratch / "p.zip").c_str(), closure());
  ASSERT_TRUE(waitDone(1));
  EXPECT_FALSE(result().asBool());
  EXPECT_FALSE(fs::exists(scratch / "p.zip"));

  // The archive cannot be written (its folder does not exist): false, nothing left.
  fs::remove(scratch / "src/link.txt");
  // The archive's parent folder is missing, so it cannot be written.
  zipFolder((scratch / "src").c_str(), (scratch / "no/such/p.zip").c_str(), closure());
  ASSERT_TRUE(waitDone(2));
  EXPECT_FALSE(result().asBool());
  EXPECT_FALSE(fs::exists(scratch / "no/such/p.zip"));
}

TEST_F(WorkerRoutinesTest, BdecodeFileGivesTheRootDictionaryAsATable)
{
  // The script machine registers the blob library; blobs need it.
  pv_pushroottable(v);
  ASSERT_EQ(pvstd_register_bloblib(v), 0);
  pv_pop(v, 1);
  // The explicit length of 44 keeps the embedded NUL; the const char* constructor would stop
  // there.
  write(scratch / "d.bin", std::string("d1:ai1e1:b1:x1:cli1e1:ye1:dd1:ei2ee1:z3:a\0be", 44));
  bdecodeFile((scratch / "d.bin").c_str(), closure());
  ASSERT_TRUE(waitDone(1));
  PivonObject t = result();
  ASSERT_EQ(t.valueType(), OT_TABLE);
  EXPECT_EQ(t.intSlot("a", 0), 1);
  EXPECT_STREQ(t.stringSlot("b", ""), "x");
  PivonObject c = t.slotValue("c");
  ASSERT_EQ(c.valueType(), OT_ARRAY);
  EXPECT_EQ(c.intSlot(PVInteger(0)), 1);
  EXPECT_STREQ(c.stringSlot(PVInteger(1)), "y");
  EXPECT_EQ(t.slotValue("d").intSlot("e", 0), 2);
  PVUserPointer data = nullptr;
  PVInteger len = 0;
  ASSERT_TRUE(t.blobSlot("z", &data, &len));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::string(static_cast<const char *>(data), 3), std::string("a\0b", 3));

  // A list at the root, a missing file and a broken file: an empty table each.
  write(scratch / "l.bin", "li1ee");
  write(scratch / "broken.bin", "d1:a");
  const char *names[] = {"l.bin", "missing.bin", "broken.bin"};
  // A root list, a missing file and a broken file each give an empty table, so the running total
  // is 2 + i.
  for (int i = 0; i < 3; i++)
  {
    bdecodeFile((scratch / names[i]).c_str(), closure());
    ASSERT_TRUE(waitDone(2 + i));
    EXPECT_EQ(result().valueType(), OT_TABLE);
    EXPECT_EQ(result().length(), 0);
  }
  EXPECT_TRUE(log.has("File " + (scratch / "missing.bin").string() + " doesn't exist"));
  EXPECT_TRUE(log.has("Couldn't bdecode " + (scratch / "broken.bin").string()));
}

TEST_F(WorkerRoutinesTest, NothingIsPostedOnceTheShutdownBegan)
{
  write(scratch / "d.bin", "d1:ai1ee");
  // With the shutdown event set before the routines start, their work must post nothing back.
  script_shutdown_event.set();
  bdecodeFile((scratch / "d.bin").c_str(), closure());
  removeTree((scratch / "t").c_str(), closure());
  script_threads.stopAll();
  // The routines' closures are released on the main thread, unused.
  while (script_cb_queue().runNext())
    ;
  EXPECT_EQ(done(), 0);
  // Reset here as well, so a later test starts without a shutdown in progress.
  script_shutdown_event.reset();
}
} // namespace
