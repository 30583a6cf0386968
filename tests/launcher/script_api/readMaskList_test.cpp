// read_mask_list: arrays, strings, null and the refusals with their log lines.
#include "launcher/script_api/readMaskList.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "scriptApiTestSupport.h"

#include <string>
#include <vector>

namespace
{
using sapi_test::LogLines;
using sapi_test::ScriptMachineTest;

// Starts the machine with an empty script, so that a VM exists for value to compile expressions
// in.
class ReadMaskList : public ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    ASSERT_TRUE(start(""));
  }
  PivonObject value(const char *expr)
  {
    // A compile or run failure is only an expectation failure, so the test goes on with whatever
    // result holds.
    std::string src = std::string("return ") + expr;
    PivonObject closure, result;
    EXPECT_TRUE(PivonVM::compileText(src.c_str(), closure, "test"));
    EXPECT_TRUE(PivonVM::runClosure(closure, result));
    return result;
  }
  static std::vector<std::string> texts(const std::vector<const char *> &list)
  {
    std::vector<std::string> out;
    // A null entry is shown as "(null)" so that it can be compared.
    for (const char *s : list)
      out.push_back(s ? s : "(null)");
    return out;
  }
};

TEST_F(ReadMaskList, ArraysStringsNullAndRefusals)
{
  LogLines log;
  std::vector<const char *> list = {"kept"};
  // With true, null is accepted and the list keeps its earlier contents.
  EXPECT_TRUE(read_mask_list(value("null"), list, true));
  EXPECT_EQ(texts(list), std::vector<std::string>{"kept"});

  // An array replaces the list's contents, and an empty array leaves the list empty.
  EXPECT_TRUE(read_mask_list(value("[]"), list, false));
  EXPECT_TRUE(list.empty());

  PivonObject arr = value("[\"*.log\", \"cache/*\"]");
  EXPECT_TRUE(read_mask_list(arr, list, false));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"*.log", "cache/*"}));

  EXPECT_TRUE(read_mask_list(value("\"one\""), list, false));
  EXPECT_EQ(texts(list), std::vector<std::string>{"one"});

  list.clear();
  // A non-string element makes the result false. The list still gets one slot per element, and the
  // test expects empty strings from the bad element to the end, including "c".
  EXPECT_FALSE(read_mask_list(value("[\"a\", 5, \"c\"]"), list, false));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "", ""}));
  EXPECT_TRUE(log.has("File mask must be string"));

  // With true, the refusal's message names null as allowed. With false, null itself is refused.
  EXPECT_FALSE(read_mask_list(value("5"), list, true));
  EXPECT_TRUE(log.has("Ignore mask must be array or string or null"));
  EXPECT_FALSE(read_mask_list(value("null"), list, false));
  EXPECT_TRUE(log.has("Ignore mask must be array or string"));
}
} // namespace
