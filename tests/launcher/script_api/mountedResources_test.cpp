// The mount table: names, zip and folder mounts, refusals of names that leave their prefix,
// streams that keep their bytes, and the script functions that read from it or add to it.
#include "launcher/script_api/mountName.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/resourceScriptFunctions.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvGarbageCollector.h"
#include "script_vm/pvApiCall.h"
#include "scriptApiTestSupport.h"
#include "tests/support/allocationMeter.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using sapi_test::LogLines;
using sapi_test::read_all;
using sapi_test::ScratchFolder;
using sapi_test::ScriptMachineTest;
using sapi_test::zip_image;

// Returns "(absent)" when getFile gives null, so a missing name is told apart from a mounted empty
// file, which reads as "".
std::string text_of(const char *name)
{
  MountedStreamPtr s = mounted_resources().getFile(name);
  return s ? read_all(*s) : std::string("(absent)");
}

// Covers both the normal form and the refusals. Backslashes become slashes, "." segments and
// repeated or trailing slashes are dropped, and a name that is empty, only dots, absolute or
// holding a ".." segment is refused.
TEST(MountName, NormalFormAndRefusals)
{
  struct Case
  {
    const char *in;
    const char *out; // null: refused
  };
  // Example: "./a\\b/" loses its leading "./", has its backslash turned into a slash and its
  // trailing slash dropped, giving "a/b". "a\\..\\..\\b" is refused because, after the slashes are
  // converted, it has ".." segments. "~" is kept as is, and "..x" and "..." are ordinary segments.
  const Case cases[] = {
    {"settings.blk", "settings.blk"},
    {"./a\\b/", "a/b"},
    {"a//b/./c", "a/b/c"},
    {".\\.\\x", "x"},
    {"a/b/", "a/b"},
    {"~/x", "~/x"},
    {"", nullptr},
    {".", nullptr},
    {"./", nullptr},
    {"/etc/passwd", nullptr},
    {"\\etc", nullptr},
    {"..", nullptr},
    {"a/../b", nullptr},
    {"a\\..\\..\\b", nullptr},
    {"a/..x/b", "a/..x/b"},
    {"a/...", "a/..."},
  };
  for (const Case &c : cases)
  {
    std::optional<std::string> n = normalize_mount_name(c.in);
    if (c.out)
    {
      ASSERT_TRUE(n.has_value()) << c.in;
      EXPECT_EQ(*n, c.out) << c.in;
    }
    else
      EXPECT_FALSE(n.has_value()) << c.in;
  }
  // The std::string carries its length of 3, so the embedded NUL is seen and the name is refused
  // rather than cut to "a".
  EXPECT_FALSE(normalize_mount_name(std::string("a\0b", 3)).has_value());
  // A prefix joins the same with or without its trailing slash. An empty or "./" prefix gives the
  // bare name. The join is refused when the name is empty or when either part would leave the
  // table's names.
  EXPECT_EQ(join_mount_name("plug", "a/b.txt").value_or(""), "plug/a/b.txt");
  EXPECT_EQ(join_mount_name("plug/", "a/b.txt").value_or(""), "plug/a/b.txt");
  EXPECT_EQ(join_mount_name("", "a").value_or(""), "a");
  EXPECT_EQ(join_mount_name("./", "a").value_or(""), "a");
  EXPECT_FALSE(join_mount_name("plug", "../script.nut").has_value());
  EXPECT_FALSE(join_mount_name("plug", "/script.nut").has_value());
  EXPECT_FALSE(join_mount_name("../up", "a").has_value());
  EXPECT_FALSE(join_mount_name("plug", "").has_value());

  // Ordering ignores case, so two names that differ only in case are equivalent and neither is
  // less. A shorter prefix sorts before a longer name.
  MountNameLess less;
  EXPECT_FALSE(less("Settings.BLK", "settings.blk"));
  EXPECT_FALSE(less("settings.blk", "Settings.BLK"));
  EXPECT_TRUE(less("a", "ab"));
  EXPECT_TRUE(less("A", "b"));
  EXPECT_TRUE(less("a/b", "a\x80")); // bytes compare unsigned
}

// The tests use the process-wide table from mounted_resources(), and count checks such as the one
// after the refused zip entries assume it starts each test empty.
class MountTable : public ScriptMachineTest
{
};

// Zip member names are stored in normal form, so a lookup finds them under any case and with "./"
// or backslash spellings.
TEST_F(MountTable, ZipNamesCaseAndLastMountWins)
{
  LogLines log;
  ASSERT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"settings.blk", "one"}, {"dir\\sub\\file.txt", "sub"}})));
  EXPECT_EQ(text_of("SETTINGS.BLK"), "one");
  EXPECT_EQ(text_of("./settings.blk"), "one");
  EXPECT_EQ(text_of("settings.blk/"), "one");
  EXPECT_EQ(text_of("dir/sub/file.txt"), "sub");
  EXPECT_EQ(text_of(".\\DIR\\sub\\FILE.txt"), "sub");
  // Each mounted entry is logged under its normal name.
  EXPECT_TRUE(log.has("Mounted settings.blk"));
  // Empty, null and unknown names all yield a null stream rather than an error.
  EXPECT_EQ(mounted_resources().getFile(""), nullptr);
  EXPECT_EQ(mounted_resources().getFile(nullptr), nullptr);
  EXPECT_EQ(mounted_resources().getFile("absent"), nullptr);

  // Under a prefix, with or without its trailing slash.
  ASSERT_TRUE(mounted_resources().mountZipMemory("plug", zip_image({{"a/b.txt", "ab"}})));
  ASSERT_TRUE(mounted_resources().mountZipMemory("plug2/", zip_image({{"a/b.txt", "ab2"}})));
  EXPECT_EQ(text_of("plug/a/b.txt"), "ab");
  EXPECT_EQ(text_of("plug2/a/b.txt"), "ab2");

  // The same name again: one entry with the second bytes.
  size_t before = mounted_resources().count();
  // A name that differs only in case replaces the existing entry: the count is unchanged and the
  // newest bytes win.
  ASSERT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"Settings.blk", "two"}})));
  EXPECT_EQ(mounted_resources().count(), before);
  EXPECT_EQ(text_of("settings.blk"), "two");

  mounted_resources().unmountAll();
  EXPECT_EQ(mounted_resources().count(), 0u);
  EXPECT_EQ(text_of("settings.blk"), "(absent)");
}

TEST_F(MountTable, ZipEntriesThatLeaveTheirPrefixAreRefused)
{
  LogLines log;
  // Only ok.txt is kept, because each of the other three would land outside "plug". The mount
  // still reports success, and count() shows the single entry.
  ASSERT_TRUE(mounted_resources().mountZipMemory("plug", zip_image({{"../script.nut", "evil"}, {"/abs.txt", "evil"},
                                                             {"a/../../b.txt", "evil"}, {"ok.txt", "ok"}})));
  EXPECT_EQ(mounted_resources().count(), 1u);
  EXPECT_EQ(text_of("plug/ok.txt"), "ok");
  // A refused entry is not placed at the root either, and a lookup that climbs out of the prefix
  // is itself refused.
  EXPECT_EQ(text_of("script.nut"), "(absent)");
  EXPECT_EQ(text_of("plug/../script.nut"), "(absent)");
  // The refusal names the member as it was written in the archive.
  EXPECT_TRUE(log.hasPart("Refused ../script.nut in .zip"));
  // A prefix that leaves the table's names mounts nothing.
  EXPECT_FALSE(mounted_resources().mountZipMemory("../up", zip_image({{"x", "x"}})));
  EXPECT_FALSE(mounted_resources().mountZipMemory("/abs", zip_image({{"x", "x"}})));
  EXPECT_EQ(mounted_resources().count(), 1u);
}

TEST_F(MountTable, ZipFailures)
{
  LogLines log;
  // An empty image fails without logging anything, and a null prefix is refused.
  EXPECT_FALSE(mounted_resources().mountZipMemory("", {}));
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(mounted_resources().mountZipMemory(nullptr, zip_image({{"x", "x"}})));
  std::vector<uint8_t> junk(100, 'j');
  // The failure line for bytes that are not a zip reports their size, here 100.
  EXPECT_FALSE(mounted_resources().mountZipMemory("", junk));
  EXPECT_TRUE(log.hasPart("Couldn't open in-memory 100 bytes size .zip file, error "));

  ScratchFolder folder;
  // A missing file is reported as not existing, while a present file that is not a zip is reported
  // as failing to open.
  EXPECT_FALSE(mounted_resources().mountFile("", folder.path.join("missing.zip")));
  EXPECT_TRUE(log.hasPart("missing.zip doesn't exist"));
  VyPath bad = folder.write("bad.zip", "not a zip at all");
  EXPECT_FALSE(mounted_resources().mountFile("", bad));
  EXPECT_TRUE(log.hasPart("Couldn't open " + bad.str() + ", error "));

  std::vector<uint8_t> zip = zip_image({{"in/file.txt", "from disk"}});
  VyPath good = folder.path.join("good.zip");
  ASSERT_TRUE(vy_write_file(good, zip));
  ASSERT_TRUE(mounted_resources().mountFile("", good));
  // A successful file mount logs its path first, and its members can then be read.
  EXPECT_TRUE(log.has("Mounting " + good.str() + "..."));
  EXPECT_EQ(text_of("in/file.txt"), "from disk");
}

TEST_F(MountTable, CorruptEntryIsLeftOutAndTheOthersMount)
{
  // Stored members; the CRC of the second one is broken, so its read fails.
  std::string z = sapi_test::zip_bytes_with_bad_crc();
  LogLines log;
  ASSERT_TRUE(mounted_resources().mountZipMemory("", std::vector<uint8_t>(z.begin(), z.end())));
  EXPECT_EQ(text_of("first.txt"), "first");
  EXPECT_EQ(text_of("third.txt"), "third");
  EXPECT_EQ(text_of("second.txt"), "(absent)");
  // The read failure of the second member is logged, and the line right after it reports the
  // failure to get that member's information. The mount goes on with the third member.
  int bad = log.indexOf("Couldn't read second.txt from .zip");
  ASSERT_GE(bad, 0);
  EXPECT_EQ(log.indexOf("Couldn't retrieve information about file #1 in .zip"), bad + 1);
}

// Symlinks are left out, whether they point to a file or a folder outside, so only a.txt and
// Sub/B.txt are counted. Names under the folder fold case like zip names.
TEST_F(MountTable, FolderMountTakesOnlyFilesInsideTheFolder)
{
  ScratchFolder outside, folder;
  outside.write("secret.txt", "secret");
  folder.write("a.txt", "a");
  folder.write("Sub/B.txt", "b");
  ASSERT_EQ(symlink(outside.path.join("secret.txt").c_str(), folder.path.join("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.path.c_str(), folder.path.join("linkdir").c_str()), 0);
  LogLines log;
  ASSERT_TRUE(mounted_resources().mountFolder("skin", folder.path));
  EXPECT_EQ(text_of("skin/a.txt"), "a");
  EXPECT_EQ(text_of("SKIN/sub/b.TXT"), "b");
  EXPECT_EQ(text_of("skin/link.txt"), "(absent)");
  EXPECT_EQ(text_of("skin/linkdir/secret.txt"), "(absent)");
  EXPECT_EQ(mounted_resources().count(), 2u);
  // A missing folder logs its path, and an invalid or null prefix is refused the same way as for
  // zips.
  EXPECT_FALSE(mounted_resources().mountFolder("", folder.path.join("missing")));
  EXPECT_TRUE(log.hasPart("Couldn't mount folder " + folder.path.join("missing").str() + ", it doesn't exist"));
  EXPECT_FALSE(mounted_resources().mountFolder("../x", folder.path));
  EXPECT_FALSE(mounted_resources().mountFolder(nullptr, folder.path));
}

TEST_F(MountTable, StreamsKeepTheirBytesAndTheirOwnPosition)
{
  ASSERT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"f.txt", "0123456789"}})));
  MountedStreamPtr a = mounted_resources().getFile("f.txt");
  MountedStreamPtr b = mounted_resources().getFile("f.txt");
  ASSERT_TRUE(a && b);
  char buf[4] = {};
  a->read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Each getFile gives a separate stream, so reading from a leaves b at position 0.
  EXPECT_EQ(b->tell(), 0);
  // Remounting and emptying the table leave the handed-out streams as they were.
  ASSERT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"f.txt", "new"}})));
  mounted_resources().unmountAll();
  a->read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(read_all(*b), "0123456789");
  // Streams from an in-memory zip report "(mem)" as their target name.
  EXPECT_STREQ(a->getTargetName(), "(mem)");
}

// The script functions of the table, through a machine with their rows.
void record(const char *s);
// Filled by record() when scripts call it, and cleared in SetUp so each test sees only its own
// calls.
std::vector<std::string> recorded;
void record(const char *s) { recorded.push_back(s); }

// Each row binds a C++ function to the script name it is called by once start receives the rows.
const NativeRow ROWS[] = {
  native_row<&record>("record"),
  native_row<&script_include_script>("includeScript"),
  native_row<&script_compile_script>("compileScript"),
  native_row<&script_include_json>("includeJson"),
  native_row<&script_vyp_section_zip_handler>("vypSectionZipHandler"),
  native_row<&script_vyp_handle_zip_section>("vypHandleZipSection"),
  native_row<&script_mount_dir>("mountDir"),
  native_row<&script_get_resource>("getResource"),
};

class ResourceFunctions : public ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    recorded.clear();
  }
};

TEST_F(ResourceFunctions, MountDirGetResourceAndIncludes)
{
  ASSERT_TRUE(start("", ROWS));
  ScratchFolder folder;
  folder.write("lib/helper.nut", "record(\"helper ran\")\nfunction helped() { return 42 }");
  folder.write("lib/broken.nut", "function (");
  folder.write("lib/throws.nut", "throw \"inside\"");
  folder.write("data/cfg.json", "{\"a\": [1, 2], \"b\": {\"c\": \"d\"}}");
  folder.write("data/bad.json", "{not json");
  folder.write("data/zero.txt", std::string("before\0after", 12));
  folder.write("data/empty.txt", "");
  // One of the launcher's own folders.
  script_folders().add(folder.path.str());
  struct Forget
  {
    ~Forget() { script_folders().clear(); }
  } forget;

  LogLines log;
  EXPECT_TRUE(eval("mountDir(\"plugin\", \"" + folder.path.str() + "\")").asBool());
  EXPECT_TRUE(log.has("Mounting folder plugin to " + folder.path.str()));
  // An empty mount name is refused and logs "mountDir lost". An empty folder is refused without
  // adding another such line, as the unchanged count shows.
  EXPECT_FALSE(eval("mountDir(\"\", \"" + folder.path.str() + "\")").asBool());
  EXPECT_TRUE(log.has("mountDir lost"));
  size_t lost = log.countOf("mountDir lost");
  EXPECT_FALSE(eval("mountDir(\"x\", \"\")").asBool());
  EXPECT_EQ(log.countOf("mountDir lost"), lost);
  EXPECT_FALSE(eval("mountDir(\"../x\", \"" + folder.path.str() + "\")").asBool());
  EXPECT_FALSE(eval("mountDir(\"/x\", \"" + folder.path.str() + "\")").asBool());
  // A non-string argument fails in the dispatcher with its argument error before mountDir runs.
  EXPECT_STREQ(eval("mountDir(5, \"x\")").asString(), "ERR:Incorrect function argument");

  // The text ends at the first NUL, so "before\0after" comes back as "before". Empty and absent
  // files both give "", so the two cannot be told apart here.
  EXPECT_STREQ(eval("getResource(\"PLUGIN/data/zero.txt\")").asString(), "before");
  EXPECT_STREQ(eval("getResource(\"plugin/data/empty.txt\")").asString(), "");
  EXPECT_STREQ(eval("getResource(\"absent\")").asString(), "");

  // includeScript runs the file at once, so record is called and helped() becomes callable from
  // later evals.
  eval("includeScript(\"plugin/lib/helper.nut\")");
  EXPECT_EQ(recorded, std::vector<std::string>{"helper ran"});
  EXPECT_EQ(eval("helped()").asInteger(), 42);
  EXPECT_TRUE(log.has("Trying to include script: plugin/lib/helper.nut"));
  eval("includeScript(\"absent.nut\")");
  EXPECT_TRUE(log.has("couldn't include script absent.nut"));
  // A throw inside the included script is logged as a script error with its message.
  eval("includeScript(\"plugin/lib/throws.nut\")");
  EXPECT_TRUE(log.hasPart("AN ERROR HAS OCCURRED [inside]"));

  // compileScript only compiles: it returns a closure, and record is not called again. Broken
  // source logs the file name and line and gives null, as does a missing file.
  PivonObject compiled = eval("compileScript(\"plugin/lib/helper.nut\")");
  EXPECT_EQ(compiled.valueType(), OT_CLOSURE);
  EXPECT_EQ(recorded.size(), 1u); // compiled, not run
  EXPECT_TRUE(eval("compileScript(\"plugin/lib/broken.nut\")").isNullValue());
  EXPECT_TRUE(log.hasPart("plugin/lib/broken.nut line = (1)"));
  EXPECT_TRUE(eval("compileScript(\"absent.nut\")").isNullValue());

  // A JSON file becomes script tables and arrays. A missing or unparsable file gives an empty
  // table, not null.
  EXPECT_STREQ(eval("includeJson(\"plugin/data/cfg.json\").b.c").asString(), "d");
  EXPECT_EQ(eval("includeJson(\"plugin/data/cfg.json\").a.len()").asInteger(), 2);
  PivonObject absent = eval("includeJson(\"absent.json\")");
  EXPECT_EQ(absent.valueType(), OT_TABLE);
  EXPECT_EQ(absent.length(), 0);
  PivonObject bad = eval("includeJson(\"plugin/data/bad.json\")");
  EXPECT_EQ(bad.valueType(), OT_TABLE);
  EXPECT_EQ(bad.length(), 0);
}

// A JSON document that cannot fit in the script memory budget is the script error "not enough
// memory", which the script catches (its catch block still builds the message); the memory
// taken meanwhile stays within twice what the budget left, and documents that fit still load.
TEST_F(ResourceFunctions, IncludeJsonPastTheMemoryBudgetIsAScriptError)
{
  ASSERT_TRUE(start("", ROWS));
  ScratchFolder folder;
  // "[" followed by 349525 repeats of "[]," reaches exactly 1 MiB (1 + 3 * 349525 = 1048576), and
  // the closing "[]]" makes 349526 empty arrays inside one array.
  std::string big = "[";
  while (big.size() < (size_t(1) << 20))
    big += "[],";
  folder.write("data/big.json", big + "[]]");
  folder.write("data/cfg.json", "{\"a\": [1, 2], \"b\": {\"c\": \"d\"}}");
  script_folders().add(folder.path.str());
  struct Forget
  {
    ~Forget()
    {
      script_folders().clear();
      // Puts the default budget back so later tests are not capped by the one set below.
      pv_setmemorybudget(PivonVM::vm(), PVInteger(PV_DEFAULT_MEMORY_BUDGET));
    }
  } forget;
  ASSERT_TRUE(eval("mountDir(\"plugin\", \"" + folder.path.str() + "\")").asBool());

  HPIVONVM v = PivonVM::vm();
  // The garbage is collected first so that the budget, which is the memory in use plus ROOM,
  // leaves exactly 4 MiB for the parse.
  constexpr uint64_t ROOM = uint64_t(4) << 20;
  pv_collectgarbage(v);
  pv_setmemorybudget(v, pv_getmemoryinuse(v) + PVInteger(ROOM));
  // The baseline is taken after the reset, so peak minus before measures only the failing parse.
  // The bound of 8 MiB is checked only when the meter counts malloc.
  allocmeter::reset();
  const size_t before = allocmeter::current();
  EXPECT_STREQ(eval("includeJson(\"plugin/data/big.json\")").asString(), "ERR:not enough memory");
  if (allocmeter::countsMalloc())
  {
    EXPECT_LE(allocmeter::peak() - before, 2 * ROOM);
  }
  // After the memory error the machine still loads a document that fits.
  EXPECT_STREQ(eval("includeJson(\"plugin/data/cfg.json\").b.c").asString(), "d");
}

// mountDir takes folders under the rule of the scripts' file functions: the launcher's own
// folders only; the home folder, and paths that leave the folders through ".." or a link, are
// refused and nothing of them becomes readable.
TEST_F(ResourceFunctions, MountDirTakesOnlyTheLaunchersFolders)
{
  ASSERT_TRUE(start("", ROWS));
  ScratchFolder home, own;
  home.write("secret.txt", "secret");
  own.write("in/ok.txt", "ok");
  ASSERT_EQ(symlink(home.path.c_str(), own.path.join("link_out").c_str()), 0);
  // Restore puts HOME back and clears the launcher folders, even when an assertion returns early.
  struct Restore
  {
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    ~Restore()
    {
      setenv("HOME", home.c_str(), 1);
      script_folders().clear();
    }
  } restore;
  // With HOME pointing at the scratch folder, "~" expands to it, so the first case tests the home
  // refusal.
  setenv("HOME", home.path.c_str(), 1);
  script_folders().add(own.path.str());

  LogLines log;
  const std::string ownLinkOut = own.path.join("link_out").str();
  // Climbs two levels from in and so ends above own. The refusal logs the path in the form VyPath
  // gives it.
  const std::string ownUp = own.path.str() + "/in/../..";
  struct Case
  {
    std::string folder, logged; // logged: the path in the refusal line
  } cases[] = {
    {"~", home.path.str()},
    {home.path.str(), home.path.str()},
    {ownLinkOut, ownLinkOut},
    {ownUp, VyPath(ownUp).str()},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.folder);
    EXPECT_FALSE(eval("mountDir(\"m\", \"" + c.folder + "\")").asBool());
    EXPECT_TRUE(log.has("Path " + c.logged + " is outside the launcher's folders, refused"));
    // After each refusal, nothing from the home folder can be read under "m".
    EXPECT_STREQ(eval("getResource(\"m/secret.txt\")").asString(), "");
  }
  // A subfolder of one of the launcher's folders is accepted.
  EXPECT_TRUE(eval("mountDir(\"m\", \"" + own.path.join("in").str() + "\")").asBool());
  EXPECT_STREQ(eval("getResource(\"m/ok.txt\")").asString(), "ok");
}

TEST_F(ResourceFunctions, ZipSectionFunctionsReachTheProjectHooks)
{
  std::vector<std::string> seen;
  // The hooks record their arguments and the handler's type, so the expected list shows which
  // calls reached them.
  script_machine_hooks().setZipSectionHandler = [&](const char *folder, const char *project, const char *section,
                                                  const char *mountName, const PivonObject &handler) {
    seen.push_back(std::string(folder) + "|" + project + "|" + section + "|" + mountName + "|" +
                   std::to_string(uint32_t(handler.valueType())));
  };
  script_machine_hooks().handleZipSections = [&](const char *folder, const char *project) {
    seen.push_back(std::string("handle ") + folder + "|" + project);
    return true;
  };
  // The hooks are read when the functions are called, as the null hook set later shows, so setting
  // them before start is not needed but is harmless.
  ASSERT_TRUE(start("", ROWS));
  eval("vypSectionZipHandler(\"/g\", \"proj\", \"sec\", \"mnt\", function(ok) {})");
  // An empty project does not reach the hook, which is why seen ends up holding only the first
  // call.
  eval("vypSectionZipHandler(\"/g\", \"\", \"sec\", \"mnt\", null)");
  EXPECT_TRUE(eval("vypHandleZipSection(\"/g\", \"proj\")").asBool());
  // An empty folder returns false without calling handleZipSections.
  EXPECT_FALSE(eval("vypHandleZipSection(\"\", \"proj\")").asBool());
  EXPECT_EQ(seen, (std::vector<std::string>{"/g|proj|sec|mnt|" + std::to_string(uint32_t(OT_CLOSURE)), "handle /g|proj"}));
  script_machine_hooks().handleZipSections = nullptr;
  // With no hook set, vypHandleZipSection returns false.
  EXPECT_FALSE(eval("vypHandleZipSection(\"/g\", \"proj\")").asBool());
}
} // namespace
