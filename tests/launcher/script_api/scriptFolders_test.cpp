// The confinement check of the scripts' file functions as a table of cases over a scratch tree
// whose links lead inside, outside, nowhere and in a circle: which paths are inside the
// launcher's folders and what they resolve to, and which entry a removal acts on.
#include "launcher/script_api/scriptFolders.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class ScriptFoldersCases : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string tmpl = vy_temp_folder().str() + "/sfold_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    base = fs::canonical(tmpl);
    fs::create_directories(base / "root/sub");
    fs::create_directories(base / "rootX");
    fs::create_directories(base / "outside");
    std::ofstream(base / "root/sub/file.txt") << "in";
    std::ofstream(base / "outside/secret.txt") << "out";
    fs::create_directory_symlink("../outside", base / "root/link_out");
    fs::create_symlink("../outside/secret.txt", base / "root/link_out_file");
    fs::create_directory_symlink("sub", base / "root/link_in");
    fs::create_symlink("sub/file.txt", base / "root/link_in_file");
    fs::create_symlink("../outside/missing", base / "root/dangling");
    fs::create_symlink("loop", base / "root/loop");
    fs::create_symlink("../root/sub/file.txt", base / "outside/link_to_inside");
    folders.add((base / "root").string());
  }
  void TearDown() override { fs::remove_all(base); }

  std::string at(const std::string &relative) const { return relative.empty() ? base.string() : (base / relative).string(); }

  fs::path base;
  ScriptFolders folders;
};

TEST_F(ScriptFoldersCases, PathsInsideAndOutside)
{
  struct Case
  {
    std::string path;     // under the scratch tree unless absolute
    std::string resolved; // under the scratch tree; "" when refused
  } cases[] = {
    {"root", "root"},
    {"root/sub/file.txt", "root/sub/file.txt"},
    {"root/new/deeper/x", "root/new/deeper/x"},          // the missing part is kept as text
    {"root/./sub//file.txt", "root/sub/file.txt"},
    {"root/sub/..", "root"},
    {"root/sub/../new", "root/new"},
    {"root/../outside/secret.txt", ""},                   // ".." leaves the folder
    {"root/sub/../../outside", ""},
    {"root/new/../../outside/x", ""},                     // ".." in the missing part too
    {"root/new/../link_out/x", ""},                       // back out of it, links count again
    {"root/new/../link_in/file.txt", "root/sub/file.txt"},
    {"root\\..\\outside", ""},                            // backslashes are separators
    {"root/link_out/secret.txt", ""},                     // a folder link out
    {"root/link_out/new/x", ""},
    {"root/link_out_file", ""},                           // a file link out
    {"root/link_out/../root/sub", "root/sub"},            // ".." steps up from the link's target
    {"root/link_in/file.txt", "root/sub/file.txt"},       // links inside are followed
    {"root/link_in_file", "root/sub/file.txt"},
    {"root/dangling", ""},                                // a link to nowhere
    {"root/dangling/x", ""},
    {"root/loop", ""},                                    // a link loop
    {"root/loop/x", ""},
    {"rootX/file", ""},                                   // a sibling sharing the prefix
    {"outside/link_to_inside", "root/sub/file.txt"},      // what it leads to is inside
    {"", ""},                                             // the scratch tree itself
  };
  for (const Case &c : cases)
  {
    std::string expected = c.resolved.empty() ? std::string() : at(c.resolved);
    EXPECT_EQ(folders.resolveInside(at(c.path)), expected) << c.path;
    EXPECT_EQ(folders.contains(at(c.path)), !expected.empty()) << c.path;
  }
  // The empty path, the root and the home folder are never inside, even when added.
  folders.add("/");
  folders.add(vy_home_folder().str());
  for (const std::string &p : {std::string(), std::string("/"), std::string("/.."), vy_home_folder().str(),
         vy_home_folder().str() + "/.launcher_test_x", std::string("~"), std::string("/etc/passwd")})
    EXPECT_EQ(folders.resolveInside(p), "") << p;
}

TEST_F(ScriptFoldersCases, RelativePathsResolveFromTheCurrentFolder)
{
  std::string saved = vy_current_folder().str();
  ASSERT_EQ(chdir(at("root/sub").c_str()), 0);
  struct Case
  {
    const char *path;
    std::string resolved;
  } cases[] = {
    {"file.txt", "root/sub/file.txt"},
    {"./new.txt", "root/sub/new.txt"},
    {"..", "root"},
    {"../link_in_file", "root/sub/file.txt"},
    {"../../outside/secret.txt", ""},
    {"../link_out/x", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(folders.resolveInside(c.path), c.resolved.empty() ? std::string() : at(c.resolved)) << c.path;
  EXPECT_EQ(folders.resolveEntryInside("file.txt"), at("root/sub/file.txt"));
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST_F(ScriptFoldersCases, EntriesForRemovalAreNamedNotFollowed)
{
  struct Case
  {
    std::string path;
    std::string entry; // "" when refused
  } cases[] = {
    {"root/sub/file.txt", "root/sub/file.txt"},
    {"root/link_in_file", "root/link_in_file"},     // the link itself, not its target
    {"root/link_in/file.txt", "root/sub/file.txt"}, // the folder link is followed
    {"root/link_out_file", ""},                     // leads outside
    {"root/dangling", ""},
    {"root/new.txt", "root/new.txt"},
    {"root/sub/..", "root"},                        // ".." names the folder
    {"root", ""},                                   // its folder is outside
    {"outside/link_to_inside", ""},                 // the link lies outside
    {"outside/secret.txt", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(folders.resolveEntryInside(at(c.path)), c.entry.empty() ? std::string() : at(c.entry)) << c.path;
}

TEST(ScriptFoldersWithin, PrefixesAndRoots)
{
  struct Case
  {
    const char *root, *path;
    bool within;
  } cases[] = {
    {"/a/b", "/a/b", true}, {"/a/b", "/a/b/c", true}, {"/a/b", "/a/bc", false}, {"/a/b", "/a", false},
    {"/", "/x", true},      {"", "/x", false},        {"/a", "", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ScriptFolders::within(c.root, c.path), c.within) << c.root << " " << c.path;
}
} // namespace
