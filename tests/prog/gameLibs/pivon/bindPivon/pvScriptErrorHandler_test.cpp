/*
 * Exercises the script error handler and the call-stack reports. It covers the compact and long
 * formats of stack and locals, the runtime error handler with and without a host callback, and the
 * compile-error printer. The natives takeReports and takeTinyReport, registered in the root table,
 * capture reports of the script frames that call them into file-level strings. on_error records
 * what the host callback receives. Before each test the fixture resets the callback counter and
 * registers both natives, and kThreeDeep nests three functions so every frame and its locals
 * appear in a known order.
 */
#include "prog/gameLibs/pivon/bindPivon/pvScriptErrorHandler.h"

#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace pivontest;

namespace
{
// These are file-level so that the plain function on_error can store what the handler passes.
// errorBuffer is the buffer handed to install_script_error_handler.
std::string callbackText, callbackSource;
PVInteger callbackLine = 0;
int callbackCalls = 0;
char errorBuffer[4096];

// Copies each argument into the globals and counts the calls, so a test can check that the handler
// reported once, and with which source and line.
void on_error(const char *text, const char *source, PVInteger line)
{
  callbackCalls++;
  callbackText = text;
  callbackSource = source;
  callbackLine = line;
}

// Natives that format the report of the frames that called them.
std::string compactReport, longReport;
PVInteger take_reports(HPIVONVM v)
{
  char buf[4096];
  // The compact form answers its length, which must equal the string length in buf. That makes the
  // answer a count of characters written, not counting the terminator.
  int n = format_script_call_stack(v, buf, sizeof(buf), true);
  EXPECT_EQ(n, int(strlen(buf)));
  compactReport = buf;
  // The long form is then printed into the same buffer, after the compact text has been copied
  // out.
  print_script_call_stack(v, buf, sizeof(buf), false);
  longReport = buf;
  return 0;
}
std::string tinyReport;
PVInteger take_tiny_report(HPIVONVM v)
{
  // The one byte is pre-filled with 'x' and has room only for the terminator. Reading the empty
  // string back shows the report still terminated the buffer.
  char buf[1] = {'x'};
  print_script_call_stack(v, buf, 1, false);
  tinyReport = buf;
  return 0;
}

// Replaces 0x followed by hex digits, including the doubled 0x0x form, with 0xADDR. For example,
// "TABLE 0x0x1f3a" becomes "TABLE 0xADDR".
std::string without_addresses(const std::string &s)
{
  return std::regex_replace(s, std::regex("0x(0x)?[0-9a-f]+"), "0xADDR");
}

class ScriptErrorHandlerTest : public PivonVmTest
{
protected:
  void SetUp() override
  {
    PivonVmTest::SetUp();
    callbackCalls = 0;
    PivonObject fn;
    // Both natives reuse fn, and each is placed in the root table under its own name.
    CreateFunctionInRoot(fn, &take_reports, "takeReports", nullptr);
    CreateFunctionInRoot(fn, &take_tiny_report, "takeTinyReport", nullptr);
  }
};

const char *const kThreeDeep = R"(function level3(a) {
  local no_dump_cache = 1
  local s = "txt"
  takeReports()
  throw "deep trouble"
}
function level2(t) {
  local n = null
  local r = level3(7)
  return r
}
function level1() {
  local f = 1.5
  local r = level2([])
  return r
}
level1()
)";

TEST_F(ScriptErrorHandlerTest, ReportsOfAnErrorThreeFramesDeep)
{
  // Installs the handler with the host callback and the shared buffer, which
  // has_script_error_callback then reports.
  install_script_error_handler(v, &on_error, errorBuffer, sizeof(errorBuffer));
  EXPECT_TRUE(has_script_error_callback(v));
  // The compact report lists frames innermost first. Only the first frame gives the full source;
  // later frames give just deep. Locals follow frame by frame, tables and arrays print as {} and
  // [], and no_dump_cache appears nowhere.
  EXPECT_FALSE(run(kThreeDeep, nullptr, "scripts/ui/deep.nut"));

  // Addresses differ from run to run: they are compared as "0xADDR".
  EXPECT_EQ(compactReport, "CALLSTACK:\n"
                           "level3 scripts/ui/deep.nut:4\n"
                           "level2 deep:9\n"
                           "level1 deep:14\n"
                           "__main__ deep:17\n"
                           "\nLOCALS\n"
                           "s=\"txt\"\n"
                           "a=7\n"
                           "this:{}\n"
                           "n=null\n"
                           "t:[]\n"
                           "this:{}\n"
                           "f=1.5\n"
                           "this:{}\n"
                           "vargv:[]\n"
                           "this:{}\n");
  // Shared by the long report and the error text: one line per local, type names with addresses
  // for containers, in the same frame order as the compact form.
  const std::string longLocals = "\nLOCALS\n"
                                 "[s] \"txt\"\n"
                                 "[a] 7\n"
                                 "[this] TABLE 0xADDR\n"
                                 "[n] NULL\n"
                                 "[t] ARRAY 0xADDR\n"
                                 "[this] TABLE 0xADDR\n"
                                 "[f] 1.5\n"
                                 "[this] TABLE 0xADDR\n"
                                 "[vargv] ARRAY 0xADDR\n"
                                 "[this] TABLE 0xADDR\n";
  EXPECT_EQ(without_addresses(longReport), "CALLSTACK:\n"
                                           "*FUNCTION [level3()] scripts/ui/deep.nut line [4]\n"
                                           "*FUNCTION [level2()] scripts/ui/deep.nut line [9]\n"
                                           "*FUNCTION [level1()] scripts/ui/deep.nut line [14]\n"
                                           "*FUNCTION [__main__()] scripts/ui/deep.nut line [17]\n" +
                                             longLocals);
  // The error text repeats the long report after a header quoting the thrown value. Its level3
  // line is 5, the throw, whereas the report taken inside takeReports says 4.
  EXPECT_EQ(without_addresses(callbackText), "AN ERROR HAS OCCURED [deep trouble]\n"
                                             "CALLSTACK:\n"
                                             "*FUNCTION [level3()] scripts/ui/deep.nut line [5]\n"
                                             "*FUNCTION [level2()] scripts/ui/deep.nut line [9]\n"
                                             "*FUNCTION [level1()] scripts/ui/deep.nut line [14]\n"
                                             "*FUNCTION [__main__()] scripts/ui/deep.nut line [17]\n" +
                                               longLocals);
  // The handler also writes the full text into the buffer given at install.
  EXPECT_EQ(std::string(errorBuffer), callbackText);
  EXPECT_EQ(callbackSource, "scripts/ui/deep.nut");
  // The source and line come from the frame that threw.
  EXPECT_EQ(callbackLine, 5);
  EXPECT_EQ(callbackCalls, 1);
  // The report also goes to the VM's print output, which the fixture gathers in printed.
  EXPECT_NE(printed.find("AN ERROR HAS OCCURED [deep trouble]\n"), std::string::npos);
}
} // namespace

namespace
{
TEST_F(ScriptErrorHandlerTest, LongStringLocalsAreCutAtAThousandCharacters)
{
  // Both strings run past the 1000-character limit. The long report shows near as 1000 characters
  // with its closing quote, and far as 1000 characters followed by ...(1007).
  root().setSlot("nearText", std::string(1005, 'x').c_str());
  root().setSlot("farText", std::string(1007, 'y').c_str());
  ASSERT_TRUE(run(R"(
    local near = ::nearText
    local far = ::farText
    local short = "z"
    takeReports()
  )")) << last_error();
  EXPECT_NE(longReport.find("[near] \"" + std::string(1000, 'x') + "\"\n"), std::string::npos);
  EXPECT_NE(longReport.find("[far] \"" + std::string(1000, 'y') + "...(1007)\n"), std::string::npos);
  // The compact report cuts far at 100 characters with the same suffix, and a short value is left
  // whole.
  EXPECT_NE(compactReport.find("far=\"" + std::string(100, 'y') + "...(1007)\n"), std::string::npos);
  EXPECT_NE(compactReport.find("short=\"z\"\n"), std::string::npos);
}

TEST_F(ScriptErrorHandlerTest, ABufferOfOneByteGetsTheEmptyText)
{
  // takeTinyReport runs inside the script, so a real frame exists to report.
  ASSERT_TRUE(run("takeTinyReport()")) << last_error();
  EXPECT_EQ(tinyReport, "");
  // A report larger than its buffer is cut at the buffer's end, always terminated.
  char small[40];
  memset(small, 'q', sizeof(small));
  pv_pushroottable(v);
  // The root table is pushed before the call and popped after it, leaving the stack as it was. The
  // answered end must leave room for the terminator within the 40 bytes.
  int end = format_script_stack_and_locals(v, small, sizeof(small), false);
  pv_pop(v, 1);
  EXPECT_LE(end, 39);
}

TEST_F(ScriptErrorHandlerTest, HandlerWithOnlyThisReportsUnknown)
{
  PivonObject fn;
  // Registers the handler itself as a native, so calling it from a script passes only this and no
  // error value.
  CreateFunctionInRoot(fn, &script_runtime_error_handler, "handlerDirect", nullptr);
  printed.clear();
  ASSERT_TRUE(run("handlerDirect()", nullptr, "direct.nut")) << last_error();
  EXPECT_EQ(printed.rfind("AN ERROR HAS OCCURED [unknown]\nCALLSTACK:\n*FUNCTION [__main__()] direct.nut line [1]\n", 0), 0u)
    << printed;
  // Without a host callback nothing else happens; with one it gets the report and "unknown" -1
  // when the erring frame is no script.
  install_script_error_handler(v, &on_error, errorBuffer, sizeof(errorBuffer));
  callbackCalls = 0;
  // Pushes this and an error string by hand and calls the handler from native code. With no script
  // frame on top, the callback receives the source unknown and the line -1.
  pv_pushroottable(v);
  pv_pushstring(v, "boom", -1);
  script_runtime_error_handler(v);
  pv_pop(v, 2);
  EXPECT_EQ(callbackCalls, 1);
  EXPECT_EQ(callbackSource, "unknown");
  EXPECT_EQ(callbackLine, -1);
  EXPECT_EQ(callbackText.rfind("AN ERROR HAS OCCURED [boom]\nCALLSTACK:\n", 0), 0u);
}

TEST_F(ScriptErrorHandlerTest, CompileErrorsAreReportedWithSourceLineAndColumn)
{
  // Installs only the printers. No host callback is set, as has_script_error_callback confirms.
  install_script_error_printers(v);
  EXPECT_FALSE(has_script_error_callback(v));
  printed.clear();
  PivonObject closure;
  EXPECT_FALSE(PivonVM::compileText("local a = 1\nlocal = 2", closure, "bad.nut"));
  EXPECT_EQ(printed.rfind("bad.nut line = (2) column = (", 0), 0u) << printed;
  printed.clear();
  // Lines beyond 32 bits print in full.
  script_compile_error_printer(v, "too far", "big.nut", PVInteger(5000000000LL), 3);
  EXPECT_EQ(printed, "big.nut line = (5000000000) column = (3) : error too far\n");
  // Clears the VM's print hooks, leaving the next call no output to use.
  pv_setprintfunc(v, nullptr, nullptr);
  script_compile_error_printer(v, "silent", "x", 1, 1); // no error function: nothing
}

TEST_F(ScriptErrorHandlerTest, PrintWithoutBufferGoesThroughThePrintFunction)
{
  PivonObject fn;
  CreateFunctionInRoot(fn,
    [](HPIVONVM vm) -> PVInteger {
      // With a null buffer and size 0 the answer is 0, and the text goes to the VM's print
      // function, which printed gathers.
      EXPECT_EQ(format_script_call_stack(vm, nullptr, 0, true), 0);
      return 0;
    },
    "printStack", nullptr);
  printed.clear();
  ASSERT_TRUE(run("local k = 3\nprintStack()", nullptr, "p.nut"));
  EXPECT_EQ(printed, "CALLSTACK:\n__main__ p.nut:2\n\nLOCALS\nk=3\nvargv:[]\nthis:{}\n");
}
} // namespace
