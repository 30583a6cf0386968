/*
 * Checks two resource-pack list helpers: collecting pack names from a parsed data block, and
 * joining a pack name to its folder only when the result stays inside that folder.
 */
#include "launcher/shell/gameResPatcher/resPackList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/logCapture.h"

// The launcher turns the store's fatal configuration errors off at start-up.
struct BlkErrorsNotFatal
{
  BlkErrorsNotFatal() { blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false; }
};

TEST(ResPackList, TakesThePackStringsOfTheFirstBlocksTexturePacksFirst)
{
  BlkErrorsNotFatal launcherSettings;
  LogCapture log;
  const char *text = "gameResPacks{\n  pack:t=\"a.grp\"\n  other:t=\"no.grp\"\n  packs{\n    pack:t=\"nested.grp\"\n  }\n  pack:t=\"b.grp\"\n}\n"
                     "ddsxTexPacks{\n  pack:t=\"t.dxp.bin\"\n}\n"
                     "gameResPacks{\n  pack:t=\"second_block.grp\"\n}\n";
  DataBlock list;
  ASSERT_TRUE(list.loadFromText(text, int(strlen(text)))) << log.text();
  std::vector<std::string> dxp, grp;
  collect_res_pack_names(list, dxp, grp);
  EXPECT_EQ(dxp, (std::vector<std::string>{"t.dxp.bin"}));
  // Only the first gameResPacks block counts. Within it, only its own "pack" strings are taken, in
  // order; "other", the nested "packs" block and the second block are skipped.
  EXPECT_EQ(grp, (std::vector<std::string>{"a.grp", "b.grp"}));

  DataBlock empty;
  dxp.clear(), grp.clear();
  collect_res_pack_names(empty, dxp, grp);
  // An empty data block yields no names in either list.
  EXPECT_TRUE(dxp.empty() && grp.empty());
}

TEST(ResPackList, PackPathsStayInsideTheFolder)
{
  LogCapture log;
  // Doubled slashes and "." components are collapsed and the trailing slash kept; an empty folder
  // becomes "./".
  EXPECT_EQ(prepare_pack_folder("/g//res/./"), "/g/res/");
  EXPECT_EQ(prepare_pack_folder(""), "./");
  struct
  {
    const char *name;
    const char *path; // null: refused
  } cases[] = {
    {"a.grp", "/g/res/a.grp"},
    {"sub/b.grp", "/g/res/sub/b.grp"},
    {"./c.grp", "/g/res/./c.grp"},
    {"sub/../d.grp", nullptr},
    {"../e.grp", nullptr},
    {"sub\\..\\f.grp", nullptr},
    {"/etc/passwd", nullptr},
    {"c:/x.grp", nullptr},
    {"", nullptr},
    {".", nullptr},
    {"sub/", nullptr},
    {" ", nullptr},
    {"\"..\"", nullptr},
  };
  for (const auto &c : cases)
  {
    std::string path;
    bool ok = make_pack_path("/g/res/", c.name, path);
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    // The path is compared only when both expect success, so a wrong verdict fails once.
    if (ok && c.path)
    {
      EXPECT_EQ(path, c.path);
    }
  }
  std::string path;
  // A "./" folder stays as a prefix rather than being dropped.
  EXPECT_TRUE(make_pack_path("./", "a.grp", path));
  EXPECT_EQ(path, "./a.grp");
}
