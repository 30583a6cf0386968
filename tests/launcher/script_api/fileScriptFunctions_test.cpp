// The path texts and the plain-file natives as "script.nut" calls them through the script
// machine, on a scratch tree with links that lead outside the launcher's folders: what they
// answer inside, and that writes, deletions, reads and listings that would leave the folders
// (the root, the home folder, "..", links) are refused with the log line and change nothing.
#include "launcher/script_api/fileScriptFunctions.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/pathScriptFunctions.h"
#include "launcher/script_api/scriptFolders.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
using sapi_test::LogLines;

const NativeRow ROWS[] = {
  native_row<&makeFullPath>("makeFullPath"),
  native_row<&isFullPath>("isFullPath"),
  native_row<&getFolder>("getFolder"),
  native_row<&findAllFiles>("findAllFiles"),
  native_row<&findAllDirs>("findAllDirs"),
  native_row<&fileExists>("fileExists"),
  native_row<&loadTextFile>("loadTextFile"),
  native_row<&saveFile>("saveFile"),
  native_row<&removeFile>("removeFile"),
};

// Reads the whole file as bytes, so tests compare stored content exactly, line ends included.
std::string read_file(const fs::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh scratch tree: "root" is the only launcher folder, and "outside" is its
// sibling, which every refused case tries to reach.
class FileScriptFunctions : public sapi_test::ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the writable tmpl.data() is
    // passed; the unique name keeps runs apart.
    std::string tmpl = vy_temp_folder().str() + "/sfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // canonical makes base absolute and free of links, so expected paths built from it are in the
    // same form as the paths the natives log.
    base = fs::canonical(tmpl);
    root = base / "root";
    outside = base / "outside";
    fs::create_directories(root / "sub/deeper");
    fs::create_directories(outside / "dir");
    std::ofstream(root / "sub/a.txt") << "a";
    std::ofstream(root / "sub/b.cfg") << "b";
    std::ofstream(outside / "secret.txt") << "secret\n";
    fs::create_directory_symlink("../outside", root / "link_out");
    fs::create_symlink("../outside/secret.txt", root / "link_out_file");
    fs::create_symlink("sub/a.txt", root / "link_in_file");
    fs::create_symlink("../outside/new.txt", root / "dangling");
    script_folders().add(root.string());
    ASSERT_TRUE(start("", ROWS));
  }
  void TearDown() override
  {
    // Clearing the folders keeps root from carrying over into the next test. remove_all deletes
    // the links themselves and does not follow them.
    script_folders().clear();
    fs::remove_all(base);
    ScriptMachineTest::TearDown();
  }

  // A script string literal of the path under the scratch tree.
  std::string q(const std::string &relative) const { return "\"" + (base / relative).string() + "\""; }

  fs::path base, root, outside;
  LogLines log;
};

// The refusal log line; refused() puts the path in place of the first %s. For example,
// refused("/") gives "Path / is outside the launcher's folders, refused".
const char REFUSED[] = "Path %s is outside the launcher's folders, refused";

std::string refused(const std::string &path)
{
  std::string line = REFUSED;
  return line.replace(line.find("%s"), 2, path);
}

// These are pure text operations. "/a/b" with "../c" gives "/a/c", and ".." above "/" stays at
// "/". The script literal "a\\b" holds one backslash, which counts as a separator and becomes
// "a/b/c". getFolder drops a trailing slash before cutting, so "a/b/" gives "a". Wrong argument
// types raise a script error rather than returning a value.
TEST_F(FileScriptFunctions, PathTexts)
{
  struct Case
  {
    const char *expr, *result;
  } cases[] = {
    {"makeFullPath(\"\", \"\")", "''"},
    {"makeFullPath(\"/a/b\", \"../c\")", "'/a/c'"},
    {"makeFullPath(\"\", \"x\")", "'x'"},
    {"makeFullPath(\"/a/b/\", \"./c/./d\")", "'/a/b/c/d'"},
    {"makeFullPath(\"a\\\\b\", \"c\")", "'a/b/c'"},
    {"makeFullPath(\"/a\", \"\")", "'/a'"},
    {"makeFullPath(\"/\", \"..\")", "'/'"},
    {"isFullPath(\"/x\")", "true"},
    {"isFullPath(\"x/y\")", "false"},
    {"isFullPath(\"\\\\x\")", "true"},
    {"isFullPath(\"\")", "false"},
    {"getFolder(\"name\")", "''"},
    {"getFolder(\"/name\")", "'/'"},
    {"getFolder(\"/a/b/c.txt\")", "'/a/b'"},
    {"getFolder(\"a/b/\")", "'a'"},
    {"getFolder(\"\")", "''"},
    {"makeFullPath(5, \"x\")", "ERR:Incorrect function argument"},
    {"getFolder(null)", "ERR:Incorrect function argument"},
  };
  // The expression is streamed on failure, so the failing case is named.
  for (const Case &c : cases)
    EXPECT_EQ(shown(c.expr), c.result) << c.expr;
}

TEST_F(FileScriptFunctions, FilesInsideAreWrittenReadListedAndRemoved)
{
  // saveFile creates the missing folders, replaces content and stops at a zero byte.
  EXPECT_EQ(shown("saveFile(" + q("root/new/deep/t.txt") + ", \"one\\r\\ntwo\\n\\nthree\")"), "true");
  // The log names the parent folders that saveFile had to create, not the file.
  EXPECT_TRUE(log.has("Trying to create folder " + (root / "new/deep").string()));
  EXPECT_EQ(shown("loadTextFile(" + q("root/new/deep/t.txt") + ")"), "['one','two','','three']");
  // The script string holds a zero byte after "x", and only the bytes before it reach the file.
  EXPECT_EQ(shown("saveFile(" + q("root/new/deep/t.txt") + ", \"x\\x00y\")"), "true");
  EXPECT_EQ(read_file(root / "new/deep/t.txt"), "x");
  // A value other than a string gives false after the folder was made.
  EXPECT_EQ(shown("saveFile(" + q("root/made/n.txt") + ", 12)"), "false");
  EXPECT_TRUE(fs::is_directory(root / "made"));
  EXPECT_FALSE(fs::exists(root / "made/n.txt"));
  // Saving through a link inside writes its target.
  EXPECT_EQ(shown("saveFile(" + q("root/link_in_file") + ", \"via link\")"), "true");
  EXPECT_EQ(read_file(root / "sub/a.txt"), "via link");

  // Long lines arrive in pieces of 1,023 bytes; a missing file gives null.
  std::ofstream(root / "long.txt") << std::string(1030, 'x') << "\r\nend";
  // The file holds 1030 x's, then \r\n, then "end". The first piece is 1023 bytes, the second is
  // the remaining 7 x's ended by the \r\n, and the last is "end" with 3 bytes.
  EXPECT_EQ(shown("loadTextFile(" + q("root/long.txt") + ").map(@(l) l.len())"), "[1023,7,3]");
  EXPECT_EQ(shown("loadTextFile(" + q("root/missing.txt") + ")"), "null");
  EXPECT_EQ(shown("loadTextFile(\"\")"), "null");

  EXPECT_EQ(shown("fileExists(" + q("root/sub/a.txt") + ")"), "true");
  // fileExists answers true for a folder as well as a file.
  EXPECT_EQ(shown("fileExists(" + q("root/sub") + ")"), "true");
  EXPECT_EQ(shown("fileExists(" + q("root/none") + ")"), "false");
  EXPECT_EQ(shown("fileExists(" + q("root/link_in_file") + ")"), "true");
  EXPECT_EQ(shown("fileExists(\"\")"), "false");

  // Listings: files only, or folders only.
  std::ofstream(root / "sub/c.txt") << "c";
  // The listing is sorted so the test does not depend on the order the native returns; entries are
  // bare names, not full paths.
  std::string files = shown("findAllFiles(" + q("root/sub/*.txt") + ").sort()");
  EXPECT_EQ(files, "['a.txt','c.txt']");
  // "*" matches a.txt, b.cfg and c.txt too, but findAllDirs keeps only the folder.
  EXPECT_EQ(shown("findAllDirs(" + q("root/sub/*") + ")"), "['deeper']");
  EXPECT_EQ(shown("findAllFiles(" + q("root/sub/*.none") + ")"), "[]");

  // removeFile unlinks a link itself, not what it leads to.
  EXPECT_EQ(shown("removeFile(" + q("root/link_in_file") + ")"), "true");
  EXPECT_FALSE(fs::is_symlink(root / "link_in_file"));
  EXPECT_TRUE(fs::exists(root / "sub/a.txt"));
  EXPECT_EQ(shown("removeFile(" + q("root/sub/a.txt") + ")"), "true");
  EXPECT_FALSE(fs::exists(root / "sub/a.txt"));
  // The file is already gone, so a second removal answers false.
  EXPECT_EQ(shown("removeFile(" + q("root/sub/a.txt") + ")"), "false");
  EXPECT_EQ(shown("removeFile(\"\")"), "false");
  // None of the operations inside root logged a refusal.
  EXPECT_FALSE(log.hasPart("outside the launcher's folders"));
}

TEST_F(FileScriptFunctions, WritesDeletionsReadsAndListingsOutsideAreRefused)
{
  std::string home = vy_home_folder().str();
  const std::string outsideFile = (outside / "secret.txt").string();
  struct Case
  {
    std::string expr, result, logged; // logged: the path in the refusal line
  } cases[] = {
    {"saveFile(\"/\", \"x\")", "false", "/"},
    {"saveFile(\"" + home + "\", \"x\")", "false", home},
    {"saveFile(" + q("root/../outside/secret.txt") + ", \"x\")", "false", (root / "../outside/secret.txt").string()},
    {"saveFile(" + q("root/sub/../../outside/made/x.txt") + ", \"x\")", "false",
      (root / "sub/../../outside/made/x.txt").string()},
    {"saveFile(" + q("root/link_out/secret.txt") + ", \"x\")", "false", (root / "link_out/secret.txt").string()},
    {"saveFile(" + q("root/link_out/made/x.txt") + ", \"x\")", "false", (root / "link_out/made/x.txt").string()},
    {"saveFile(" + q("root/link_out_file") + ", \"x\")", "false", (root / "link_out_file").string()},
    {"saveFile(" + q("root/dangling") + ", \"x\")", "false", (root / "dangling").string()},
    {"saveFile(" + q("outside/x.txt") + ", 5)", "false", (outside / "x.txt").string()},
    {"removeFile(\"/\")", "false", "/"},
    {"removeFile(" + q("root/../outside/secret.txt") + ")", "false", (root / "../outside/secret.txt").string()},
    {"removeFile(" + q("root/link_out/secret.txt") + ")", "false", (root / "link_out/secret.txt").string()},
    {"removeFile(" + q("root/link_out_file") + ")", "false", (root / "link_out_file").string()},
    {"removeFile(" + q("outside/secret.txt") + ")", "false", outsideFile},
    {"loadTextFile(" + q("root/link_out_file") + ")", "null", (root / "link_out_file").string()},
    {"loadTextFile(" + q("root/link_out/secret.txt") + ")", "null", (root / "link_out/secret.txt").string()},
    {"loadTextFile(" + q("root/../outside/secret.txt") + ")", "null", (root / "../outside/secret.txt").string()},
    {"findAllFiles(" + q("root/link_out/*") + ")", "[]", (root / "link_out/*").string()},
    {"findAllFiles(" + q("root/../outside/*") + ")", "[]", (root / "../outside/*").string()},
    {"findAllDirs(" + q("root/link_out/*") + ")", "[]", (root / "link_out/*").string()},
    {"findAllFiles(\"/*\")", "[]", "/*"},
    {"fileExists(\"/\")", "false", "/"},
    {"fileExists(\"~\")", "false", home},
    {"fileExists(" + q("root/../outside/secret.txt") + ")", "false", (root / "../outside/secret.txt").string()},
    {"fileExists(" + q("root/link_out/secret.txt") + ")", "false", (root / "link_out/secret.txt").string()},
    {"fileExists(" + q("root/link_out_file") + ")", "false", (root / "link_out_file").string()},
    {"fileExists(" + q("outside/secret.txt") + ")", "false", outsideFile},
  };
  // The count is taken before and after each case, so each case must add exactly one refusal
  // naming its own path, even when an earlier case logged the same path. "~" is logged as the home
  // folder, so it is expanded before the check.
  for (const Case &c : cases)
  {
    size_t before = log.countOf(refused(c.logged));
    EXPECT_EQ(shown(c.expr), c.result) << c.expr;
    EXPECT_EQ(log.countOf(refused(c.logged)), before + 1) << c.expr;
  }
  // Nothing outside changed, and no folder was made there.
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret\n");
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_TRUE(fs::is_symlink(root / "link_out_file"));
}

TEST_F(FileScriptFunctions, RelativeMasksStayUnderTheBasePaths)
{
  // Relative masks are looked up under this base path; the trailing slash is part of the
  // registered path.
  std::string basePath = root.string() + "/";
  ASSERT_TRUE(add_base_path(basePath.c_str()));
  struct Case
  {
    const char *expr, *result;
    bool refused;
  } cases[] = {
    {"findAllFiles(\"sub/*.txt\")", "['a.txt']", false},
    {"findAllDirs(\"sub/*\")", "['deeper']", false},
    {"findAllDirs(\"*\")", "['sub']", false},
    {"findAllFiles(\"link_out/*\")", "[]", true},
    {"findAllFiles(\"../outside/*\")", "[]", true},
    {"findAllFiles(\"sub/../../outside/*\")", "[]", true},
    {"findAllFiles(\"..\\\\outside\\\\*\")", "[]", true},
  };
  // Counts any refusal line by its fixed part, since the path logged for a relative mask is not
  // spelled out here.
  auto refusals = [this] {
    size_t n = 0;
    for (const std::string &line : log.all())
      n += line.find("outside the launcher's folders, refused") != std::string::npos;
    return n;
  };
  for (const Case &c : cases)
  {
    size_t before = refusals();
    EXPECT_EQ(shown(c.expr), c.result) << c.expr;
    EXPECT_EQ(refusals(), before + (c.refused ? 1 : 0)) << c.expr;
  }
  // Removes the base path so later tests do not resolve masks against this deleted tree.
  remove_base_path(basePath.c_str());
}

// Lines are read in pieces of at most 1023 bytes. "\n" or "\r\n" ends a line, a final line end
// adds no empty line, and a lone "\r" at the end is dropped, as in "a\r\n\r\nb\r" giving a, "" and
// b.
TEST(ReadTextLines, PiecesAndLineEnds)
{
  struct Case
  {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
    {"", {}},
    {"a", {"a"}},
    {"a\n", {"a"}},
    {"a\r\n\r\nb\r", {"a", "", "b"}},
    {"\n\n", {"", ""}},
    {std::string(1022, 'x') + "\n", {std::string(1022, 'x')}},
    {std::string(1023, 'x') + "\n", {std::string(1023, 'x'), ""}},
    {std::string(1023, 'x') + "\r\n", {std::string(1023, 'x'), ""}},
    {std::string(2050, 'y'), {std::string(1023, 'y'), std::string(1023, 'y'), "yyyy"}},
  };
  for (const Case &c : cases)
  {
    FILE *f = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
    // An empty text reads from /dev/null instead, which gives end-of-file at once and so no lines.
    if (c.text.empty())
      f = fopen("/dev/null", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_text_lines(f), c.lines) << c.text.size();
    fclose(f);
  }
}
} // namespace
