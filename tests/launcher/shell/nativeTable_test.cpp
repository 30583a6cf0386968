// The message-box natives as scripts call them through the launcher's native table.
#include "launcher/shell/nativeTable.h"
#include "platform/app/alert.h"
#include "platform/app/application.h"
#include "tests/launcher/script_api/scriptApiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The fixture runs scripts on the script machine with the launcher's native table and records
// every box raised through the alert observer.
class ShellNativesTest : public sapi_test::ScriptMachineTest
{
protected:
  void SetUp() override
  {
    ScriptMachineTest::SetUp();
    setenv("VELKRIN_APP_TERMINAL_BOXES", "0", 1);
    // Answers queued by an earlier test are dropped, so each box here takes only this test's
    // answers.
    papp::alert_clear_answers();
    papp::alert_set_observer([this](const papp::AlertInfo &i) { seen.push_back(i); });
  }
  void TearDown() override
  {
    // The observer captures `this`, so it is removed before the fixture goes away.
    papp::alert_set_observer(nullptr);
    ScriptMachineTest::TearDown();
  }
  papp::Application app;
  std::vector<papp::AlertInfo> seen;
  sapi_test::LogLines log;
};

TEST_F(ShellNativesTest, MessageBoxNativesInTableOrder)
{
  std::vector<std::string> names;
  for (const NativeRow &r : launcher_native_table())
    names.push_back(r.name);
  auto at = std::find(names.begin(), names.end(), "infoMessage");
  ASSERT_NE(at, names.end());
  // The six message-box natives sit together in this order, and all of them come after
  // addLocalizationWithLang.
  EXPECT_EQ(std::vector<std::string>(at, at + 6),
    (std::vector<std::string>{"infoMessage", "infoMessageUtf", "errorMessage", "errorMessageUtf", "questMessage",
      "questMessageUtf"}));
  EXPECT_LT(std::find(names.begin(), names.end(), "addLocalizationWithLang") - names.begin(), at - names.begin());
}

TEST_F(ShellNativesTest, ScriptsShowBoxesAndGetTheAnswer)
{
  // Answers are consumed one per box in order, so the two questions get "Yes" and "No" and print
  // true and false.
  for (const char *a : {"1", "1", "1", "1", "Yes", "No"})
    papp::alert_queue_answer(a);
  ASSERT_TRUE(start("infoMessage(\"i\", \"c\")\n"
                    "infoMessageUtf(\"i\\u00e9\", \"c\")\n"
                    "errorMessage(\"e\", \"c\")\n"
                    "errorMessageUtf(\"e\", \"c\")\n"
                    "print(\"q1 \" + questMessage(\"q?\", \"c\") + \"\\n\")\n"
                    "print(\"q2 \" + questMessageUtf(\"q?\", \"c\") + \"\\n\")\n",
    launcher_native_table()));
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].style, papp::AlertStyle::Informational);
  EXPECT_EQ(seen[1].messageText, "i\xC3\xA9");
  EXPECT_EQ(seen[2].style, papp::AlertStyle::Critical);
  EXPECT_EQ(seen[4].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_TRUE(log.hasPart("q1 true"));
  EXPECT_TRUE(log.hasPart("q2 false"));
}

TEST_F(ShellNativesTest, WrongArgumentsShowNothing)
{
  // Non-string arguments raise a script error that the try block catches, and no box is built.
  ASSERT_TRUE(start("try { questMessage(1, 2) } catch (e) { print(\"refused \" + e + \"\\n\") }\n",
    launcher_native_table()));
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(log.hasPart("refused"));
}
}  // namespace
