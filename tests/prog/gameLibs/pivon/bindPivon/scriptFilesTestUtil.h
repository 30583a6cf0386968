// A fixture for the script-file and table "orvek" tests: the global VM opened through
// init_script_vm (its output in the engine log, captured), a scratch folder for script files
// and the engine's base paths cleared.
#pragma once

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pvScriptManagement.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace pivontest
{
class ScriptFilesTest : public filetest::ScratchDirTest
{
protected:
  LogCapture log;
  void SetUp() override
  {
    filetest::ScratchDirTest::SetUp();
    log_setup_time_prefix(false, false, 0);
    set_script_root_folder("");
    init_script_vm(0);
    ASSERT_NE(get_script_vm(), nullptr);
  }
  void TearDown() override
  {
    shutdown_script_vm(0);
    EXPECT_EQ(get_script_vm(), nullptr);
    filetest::ScratchDirTest::TearDown();
  }
  PivonObject &root() { return *PivonVM::rootTable(); }
  // The engine log's main text so far.
  std::string logText() { return log.text(); }
  // Writes a script file into the scratch folder; answers its path.
  std::string script(const std::string &rel, const std::string &text)
  {
    filetest::write_file(at(rel), text);
    return at(rel);
  }
  int runs(const char *counter) { return int(root().intSlot(counter, 0)); }
};
} // namespace pivontest
