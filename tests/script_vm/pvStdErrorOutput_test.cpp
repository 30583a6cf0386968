/*
 * Checks the report that the standard error handlers print, by sending every call of the VM's
 * error-print function into `printed`, one entry per call. The fixture installs that capture,
 * turns on debug info and installs the handlers before each test, and `run` compiles and calls a
 * script so that runtime errors reach the handler. The tests cover the layout of a runtime error
 * report, error values that are not strings, compile-error lines, a VM with no print function, and
 * the printed, formatted and pushed forms of the call stack. They also cover the growing text
 * buffer and long formatted error messages.
 */
#include "script_vm/pvStdErrorOutput.h"

#include "tests/script_vm/pvVmFixture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Every call of the error-print function, one entry each.
std::vector<std::string> printed;

// Formats one print call in full, with no fixed-size buffer, by measuring first and then writing,
// so long lines arrive whole.
void capture(PVVM *, const char *fmt, ...)
{
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf uses up `ap`, so the second pass needs its own copy of the argument list.
  va_copy(again, ap);
  std::string line(size_t(vsnprintf(nullptr, 0, fmt, ap)), '\0');
  va_end(ap);
  // The size passed includes the terminator; the string already has room for it beyond `size()`,
  // so no byte of the text is cut off.
  vsnprintf(line.data(), line.size() + 1, fmt, again);
  va_end(again);
  printed.push_back(line);
}

std::string joined()
{
  std::string s;
  for (const std::string &p : printed)
    s += p;
  return s;
}

// Pushes the VM's last error, reads it as a string and pops it again, so the stack height is the
// same after the call.
std::string last_error(PVVM *v)
{
  pv_getlasterror(v);
  const char *s = nullptr;
  std::string r = pv_getstring(v, -1, &s) == PV_OK ? s : "<not a string>";
  pv_pop(v, 1);
  return r;
}

class StdErrorOutputTest : public HostVmTest
{
protected:
  void SetUp() override
  {
    // `printed` is global and outlives each test, so it is emptied before the base fixture can
    // print anything.
    printed.clear();
    HostVmTest::SetUp();
    if (HasFatalFailure())
      return;
    pv_setprintfunc(v, nullptr, capture);
    pv_enabledebuginfo(v, 1);
    pvstd_seterrorhandlers(v);
  }

  // Binds a native function under `name` in the root table. The name is also given to the closure
  // so that call-stack lines show it.
  void set_native(const char *name, PVFUNCTION f)
  {
    pv_pushroottable(v);
    pv_pushstring(v, name, -1);
    pv_newclosure(v, f, 0);
    pv_setnativeclosurename(v, -1, name);
    // Index -3 is the root table, below the key and the closure; newslot consumes both, and the
    // pop then removes the root table.
    ASSERT_EQ(pv_newslot(v, -3, 0), PV_OK);
    pv_pop(v, 1);
  }

  // Compiles and calls with the raise flag; the stack is emptied afterwards.
  PVRESULT run(const char *src, const char *name = "deep.nut")
  {
    PVRESULT r = pv_compilebuffer(v, src, PVInteger(strlen(src)), name, 1);
    if (r == PV_OK)
    {
      pv_pushroottable(v);
      // One argument (the root table as `this`) and no return value is kept. Errors go through the
      // installed handler, which does the printing.
      r = pv_call(v, 1, 0, 1);
    }
    // Clears anything the compile or the call left behind, so each run starts from an empty stack.
    pv_settop(v, 0);
    return r;
  }
};

const char *const three_deep = "function inner(x) {\n"
                               "  local no_dump_cache = [1]\n"
                               "  local big = 5000000000\n"
                               "  local t = {}\n"
                               "  return t.missing\n"
                               "}\n"
                               "function middle(s) {\n"
                               "  local f = 1.5\n"
                               "  local flag = true\n"
                               "  local r = inner(s)\n"
                               "  return r\n"
                               "}\n"
                               "function outer() {\n"
                               "  local name = \"abc\"\n"
                               "  local nothing = null\n"
                               "  local r = middle(name)\n"
                               "  return r\n"
                               "}\n"
                               "outer()\n";

TEST_F(StdErrorOutputTest, ScriptErrorThreeFramesDeepPrintsTheFullReport)
{
  ASSERT_EQ(run(three_deep), PV_ERROR);
  EXPECT_EQ(last_error(v), "the index 'missing' does not exist");
  // One print call per line. Level 0 (the handler itself) has no line in CALLSTACK; locals
  // come innermost frame first, no_dump_ names are left out, integers print in full.
  const std::vector<std::string> expected = {
    "\nAN ERROR HAS OCCURRED [the index 'missing' does not exist]\n",
    "\nCALLSTACK\n",
    "*FUNCTION [inner()] deep.nut line [5]\n",
    "*FUNCTION [middle()] deep.nut line [10]\n",
    "*FUNCTION [outer()] deep.nut line [16]\n",
    "*FUNCTION [__main__()] deep.nut line [19]\n",
    "\nLOCALS\n",
    "[t] TABLE\n",
    "[big] 5000000000\n",
    "[x] \"abc\"\n",
    "[this] TABLE\n",
    "[flag] true\n",
    "[f] 1.5\n",
    "[s] \"abc\"\n",
    "[this] TABLE\n",
    "[nothing] NULL\n",
    "[name] \"abc\"\n",
    "[this] TABLE\n",
    "[vargv] ARRAY\n",
    "[this] TABLE\n",
  };
  EXPECT_EQ(printed, expected);
}

TEST_F(StdErrorOutputTest, ErrorValuesThatAreNotTextsPrintAsUnknown)
{
  ASSERT_EQ(run("throw {code = 1}"), PV_ERROR);
  ASSERT_FALSE(printed.empty());
  // The thrown value is a table, so the header has no message text to show.
  EXPECT_EQ(printed[0], "\nAN ERROR HAS OCCURRED [unknown]\n");
  printed.clear();
  // A null throw reaches neither the handler nor the printer.
  ASSERT_EQ(run("throw null"), PV_ERROR);
  EXPECT_TRUE(printed.empty());
}

TEST_F(StdErrorOutputTest, CompileErrorsPrintSourceLineColumnAndMessage)
{
  ASSERT_EQ(run("local a = 1\nlocal b = (a +\n", "bad.nut"), PV_ERROR);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].rfind("bad.nut line = (3) column = (", 0), 0u) << printed[0];
  EXPECT_NE(printed[0].find(") : error expression expected\n"), std::string::npos) << printed[0];

  // Line and column are 64-bit and print in full.
  printed.clear();
  // Both numbers are above 2^32, so any 32-bit truncation would show up in the text.
  pvstd_compilererror_printer(v, "oops", "big.nut", 5000000000LL, 4294967297LL);
  EXPECT_EQ(printed, std::vector<std::string>{"big.nut line = (5000000000) column = (4294967297) : error oops\n"});
}

TEST_F(StdErrorOutputTest, WithoutAnErrorPrintFunctionNothingIsPrintedAndErrorsStillReachTheHost)
{
  // With no print function set, the handlers and printers below must stay silent, but the error
  // text is still kept for the host.
  pv_setprintfunc(v, nullptr, nullptr);
  ASSERT_EQ(run("local t = {}\nreturn t.nope"), PV_ERROR);
  EXPECT_EQ(last_error(v), "the index 'nope' does not exist");
  pvstd_compilererror_printer(v, "x", "y", 1, 1);
  pvstd_printcallstack(v);
  EXPECT_TRUE(printed.empty());
}

// report(): prints the call stack and keeps its text twin and the pushed string beside it.
struct Reports
{
  std::string printed, formatted, pushed;
} reports;

TEST_F(StdErrorOutputTest, TextReportMatchesThePrintedOneAndListsLocalsOfTenLevelsOnly)
{
  // Produces the call stack three ways from inside one native call: printed through the capture,
  // formatted as a heap text, and pushed as a script string.
  set_native("report", [](PVVM *vm) -> PVInteger {
    printed.clear();
    pvstd_printcallstack(vm);
    reports.printed = joined();
    // The returned text belongs to the caller, who releases it with free.
    char *text = pvstd_formatcallstack(vm);
    reports.formatted = text ? text : "<null>";
    free(text);
    // The call returns 1 and leaves the report string on top of the stack for the read below.
    EXPECT_EQ(pvstd_getcallstack(vm), 1);
    const char *s = nullptr;
    EXPECT_EQ(pv_getstring(vm, -1, &s), PV_OK);
    reports.pushed = s ? s : "<null>";
    return 0;
  });
  const char *src = "function rec(n) {\n"
                    "  local depth = n\n"
                    "  if (n == 0) {\n"
                    "    report()\n"
                    "    return 0\n"
                    "  }\n"
                    "  local r = rec(n - 1)\n"
                    "  return r\n"
                    "}\n"
                    "rec(11)\n";
  ASSERT_EQ(run(src), PV_OK) << last_error(v);
  EXPECT_EQ(reports.formatted, reports.printed);
  EXPECT_EQ(reports.pushed, reports.printed);

  std::string expected = "\nCALLSTACK\n*FUNCTION [rec()] deep.nut line [4]\n";
  for (int i = 0; i < 11; i++)
    expected += "*FUNCTION [rec()] deep.nut line [7]\n";
  expected += "*FUNCTION [__main__()] deep.nut line [10]\n\nLOCALS\n";
  // Levels 1 to 9: the nine innermost rec frames (n = 0 ... 8); level 0 is report() itself.
  for (int n = 0; n < 9; n++)
    expected += "[depth] " + std::to_string(n) + "\n[n] " + std::to_string(n) + "\n[this] TABLE\n";
  EXPECT_EQ(reports.printed, expected);
  // Guards that the report is longer than the 128-byte starting buffer, so the text buffer's
  // growth path was exercised.
  EXPECT_GT(expected.size(), 128u) << "the text buffer had to grow";
}

TEST_F(StdErrorOutputTest, AppendGrowsByWholeBlocksAndKeepsEarlierText)
{
  // Starts from a 128-byte buffer with nothing in it. The fields are data, len and cap.
  PVStdText t{static_cast<char *>(malloc(128)), 0, 128};
  ASSERT_NE(t.data, nullptr);
  std::string big(300, 'a');
  ASSERT_TRUE(pvstd_appendf(&t, "%s", "head "));
  // After the five bytes of "head ", this append needs 300 more bytes plus a terminator, so the
  // buffer has to grow.
  ASSERT_TRUE(pvstd_appendf(&t, "%s", big.c_str()));
  EXPECT_EQ(std::string(t.data), "head " + big);
  EXPECT_EQ(t.len, 305u);
  // 306 bytes needed, 178 short: 128 + 128 + 128.
  EXPECT_EQ(t.cap, 384u);
  free(t.data);
}

TEST_F(StdErrorOutputTest, FormattedThrowKeepsLongMessagesWhole)
{
  // Static so that the capture-free lambdas below, which must convert to a plain function pointer,
  // can read it.
  static std::string message;
  // The lengths sit on both sides of 256 and go well past it, so a message is never cut at a fixed
  // buffer size.
  for (size_t len : {size_t(10), size_t(255), size_t(256), size_t(300), size_t(5000)})
  {
    SCOPED_TRACE(len);
    message = std::string(len - 3, 'm') + "end";
    set_native("fail", [](PVVM *vm) -> PVInteger { return pvstd_throwerrorf(vm, "%s", message.c_str()); });
    printed.clear();
    ASSERT_EQ(run("fail()"), PV_ERROR);
    EXPECT_EQ(last_error(v), message);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0], "\nAN ERROR HAS OCCURRED [" + message + "]\n");
  }
  // Several arguments of different kinds go through the same format path as the single `%s`.
  set_native("fail", [](PVVM *vm) -> PVInteger { return pvstd_throwerrorf(vm, "code %d of %s", 7, "x"); });
  ASSERT_EQ(run("fail()"), PV_ERROR);
  EXPECT_EQ(last_error(v), "code 7 of x");
}
} // namespace
