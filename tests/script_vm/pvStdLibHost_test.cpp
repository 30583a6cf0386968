// The standard libraries as a host sees them: registration into any table, the blob and
// file API, the command-line slot and the script-loading entry points.
#include "script_vm/pvApiCall.h"
#include "script_vm/pvFile.h"
#include "script_vm/pvMathLib.h"
#include "script_vm/pvScriptLoading.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvStringLib.h"
#include "script_vm/pvSystemLib.h"

#include "prog/engine2/osApiWrappers/log.h"

#include "tests/script_vm/pvHostTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
// Log lines seen by the filter hook whose format is the shell-command audit line.
int logged_commands = 0;
// Matches the log filter hook's signature. It counts only lines whose format contains "system()"
// and leaves the rest alone.
int count_command_lines(int, const char *format, const FmtArg *, int, const char *, int)
{
  if (format && strstr(format, "system()"))
    logged_commands++;
  return 0; // seen, not written anywhere
}

class StdLibHostTest : public HostVmTest
{
protected:
  // Returns the type stored under `key` in the table at `table`, or OT_NULL when there is no such
  // slot.
  PVObjectType slot_type(PVInteger table, const char *key)
  {
    pv_pushstring(v, key, -1);
    // Pushing the key moves a negative-indexed table one slot further down, for example from -1 to
    // -2. Positive indices stay as they are.
    if (pv_rawtryget(v, table < 0 ? table - 1 : table) < 0)
      return OT_NULL;
    PVObjectType t = pv_gettype(v, -1);
    pv_pop(v, 1);
    return t;
  }

  // Runs a script source with the root table as `this`; the result string, or the error.
  std::string run(const char *src)
  {
    PVInteger top = pv_gettop(v);
    if (pv_compilebuffer(v, src, PVInteger(strlen(src)), "test", false) < 0)
      return "compile error: " + last_error(v);
    pv_pushroottable(v);
    std::string out;
    // Keeps one return value and raises no error to a handler, so a failure is reported here only
    // as the "error: " text.
    if (pv_call(v, 1, true, false) < 0)
      out = "error: " + last_error(v);
    else
    {
      const char *s = nullptr;
      out = pv_getstring(v, -1, &s) == PV_OK ? std::string(s) : "<not a string>";
    }
    pv_settop(v, top);
    return out;
  }
};

TEST_F(StdLibHostTest, LibrariesGoIntoTheTableOnTheStackTop)
{
  pv_newtable(v);
  EXPECT_EQ(pvstd_register_mathlib(v), 0);
  EXPECT_EQ(pvstd_register_systemlib(v), 0);
  EXPECT_EQ(pvstd_register_stringlib(v), 0);
  EXPECT_EQ(pvstd_register_bloblib(v), 0);
  EXPECT_EQ(pvstd_register_iolib(v), 0);
  // Only the target table is left on the stack: each registration pushed and popped in balance.
  EXPECT_EQ(pv_gettop(v), 1) << "registration leaves the stack as it found it";
  for (const char *name : {"sqrt", "abs", "rand", "getenv", "system", "date", "format", "split", "casti2f",
         "loadfile", "dofile", "writeclosuretofile"})
    EXPECT_EQ(slot_type(-1, name), OT_NATIVECLOSURE) << name;
  for (const char *name : {"regexp", "blob", "file"})
    EXPECT_EQ(slot_type(-1, name), OT_CLASS) << name;
  EXPECT_EQ(slot_type(-1, "PI"), OT_FLOAT);
  EXPECT_EQ(slot_type(-1, "RAND_MAX"), OT_INTEGER);
  EXPECT_EQ(slot_type(-1, "stdout"), OT_INSTANCE);
  // Only the stream base class goes to the root table; the rest stays in the target.
  pv_pushroottable(v);
  EXPECT_EQ(slot_type(-1, "stream"), OT_CLASS);
  EXPECT_EQ(slot_type(-1, "sqrt"), OT_NULL);
  EXPECT_EQ(slot_type(-1, "blob"), OT_NULL);
  pv_pop(v, 2);
}

TEST_F(StdLibHostTest, StreamClassesShareOneBaseAndRefuseNonTables)
{
  pv_pushinteger(v, 5);
  // The integer on top is not a table, so registration fails and leaves that value in place.
  EXPECT_EQ(pvstd_register_bloblib(v), PV_ERROR);
  EXPECT_EQ(last_error(v), "table expected");
  EXPECT_EQ(pvstd_register_iolib(v), PV_ERROR);
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pop(v, 1);

  pv_pushroottable(v);
  ASSERT_EQ(pvstd_register_bloblib(v), 0);
  ASSERT_EQ(pvstd_register_iolib(v), 0);
  // Registering the blob library again after the io library still succeeds, and the check below
  // shows the classes still share one stream base.
  ASSERT_EQ(pvstd_register_bloblib(v), 0);
  pv_pop(v, 1);
  EXPECT_EQ(run("local b = blob(2); local f = stdout;"
                "return (b instanceof stream) + \" \" + (f instanceof stream) + \" \" + (b instanceof blob)"),
    "true true true");
}

TEST_F(StdLibHostTest, BlobApiHandsOutTheBytesOfAScriptBlob)
{
  pv_pushroottable(v);
  // Fails while no blob class is registered, and pushes nothing.
  EXPECT_EQ(pvstd_createblob(v, 4), nullptr) << "no blob class registered yet";
  EXPECT_EQ(pv_gettop(v), 1);
  ASSERT_EQ(pvstd_register_bloblib(v), 0);

  auto *bytes = static_cast<unsigned char *>(pvstd_createblob(v, 4));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(pv_gettop(v), 2) << "the instance stays on the stack";
  EXPECT_EQ(pv_gettype(v, -1), OT_INSTANCE);
  memcpy(bytes, "wxyz", 4);
  PVUserPointer p = nullptr;
  ASSERT_EQ(pvstd_getblob(v, -1, &p), PV_OK);
  // The pointer handed out is the blob's own storage, so the host's memcpy is what the script
  // reads.
  EXPECT_EQ(p, bytes);
  EXPECT_EQ(pvstd_getblobsize(v, -1), 4);

  // The script sees what the host wrote.
  pv_pushstring(v, "hostblob", -1);
  // Pushes a copy of the instance as the value. newslot into the root table at index 1 consumes
  // the key and value; the pop then removes the original instance.
  pv_push(v, -2);
  ASSERT_EQ(pv_newslot(v, 1, false), PV_OK);
  pv_pop(v, 1);
  EXPECT_EQ(run("return hostblob.tostring() + hostblob.len()"), "wxyz4");

  // Not a blob: a table, a number, a file.
  pv_newtable(v);
  EXPECT_EQ(pvstd_getblob(v, -1, &p), PV_ERROR);
  EXPECT_EQ(pvstd_getblobsize(v, -1), -1);
  pv_pop(v, 1);
  // A negative size gives null and leaves only the root table on the stack.
  EXPECT_EQ(pvstd_createblob(v, -1), nullptr) << "a negative size";
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pop(v, 1);
}

TEST_F(StdLibHostTest, FileApiWrapsOnlyHandlesOfTheLibrary)
{
  pv_pushroottable(v);
  ASSERT_EQ(pvstd_register_iolib(v), 0);

  // Opened through the library so that the handle is one the library knows, which createfile
  // requires.
  FILE *own = pvstd_fopen("/dev/null", "rb");
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(pvstd_createfile(v, own, true), PV_OK);
  FILE *got = nullptr;
  ASSERT_EQ(pvstd_getfile(v, -1, &got), PV_OK);
  EXPECT_EQ(got, own);
  pv_pop(v, 1); // the instance dies and closes the handle it owns
  EXPECT_FALSE(pvstd_file_known_handle(own));

  // A pointer the library never handed out is refused, and the stack is restored.
  int not_a_file = 0;
  // The address of an int was never returned by pvstd_fopen, so the library refuses to wrap it.
  EXPECT_EQ(pvstd_createfile(v, reinterpret_cast<FILE *>(&not_a_file), false), PV_ERROR);
  EXPECT_EQ(pv_gettop(v), 1);

  pv_newtable(v);
  EXPECT_EQ(pvstd_getfile(v, -1, &got), PV_ERROR);
  EXPECT_EQ(last_error(v), "not a file");
  pv_pop(v, 2);
}

TEST_F(StdLibHostTest, ThinFileWrappersReadWriteSeekAndTell)
{
  char path[] = "/tmp/pvstd-file-XXXXXX";
  // mkstemp creates a unique empty file; its descriptor is closed because the library opens the
  // file again by path.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE *f = pvstd_fopen(path, "wb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pvstd_fwrite("abcdef", 6, f), 6);
  EXPECT_EQ(pvstd_fwrite("x", -1, f), 0) << "a negative size writes nothing";
  EXPECT_EQ(pvstd_fflush(f), 0);
  EXPECT_EQ(pvstd_ftell(f), 6);
  EXPECT_EQ(pvstd_fseek(f, 2, 2), 0); // from the start
  char buf[8] = {};
  EXPECT_EQ(pvstd_fread(buf, 3, f), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_FALSE(pvstd_feof(f));
  // The read starts at offset 5, where only "f" is left, so one byte comes back and end-of-file is
  // set.
  EXPECT_EQ(pvstd_fread(buf, 8, f), 1);
  EXPECT_TRUE(pvstd_feof(f));
  EXPECT_EQ(pvstd_fclose(f), 0);
  // A null handle gives 0 bytes for a read and -1 for a position, with no crash.
  EXPECT_EQ(pvstd_fread(buf, 1, nullptr), 0);
  EXPECT_EQ(pvstd_ftell(nullptr), -1);
  unlink(path);
}

TEST_F(StdLibHostTest, PushStringfFormatsShortAndLongTexts)
{
  const auto top_text = [this] {
    const char *t = nullptr;
    return pv_getstring(v, -1, &t) == PV_OK ? std::string(t) : std::string("<not a string>");
  };
  pvstd_pushstringf(v, "%s=%d", "n", 42);
  EXPECT_EQ(top_text(), "n=42");
  // Longer than the first 256 bytes: formatted again with the size asked for.
  const std::string long_text(1000, 'z');
  pvstd_pushstringf(v, "<%s>", long_text.c_str());
  EXPECT_EQ(top_text(), "<" + long_text + ">");
  pv_pop(v, 2);
}

TEST_F(StdLibHostTest, ArgvSlotAndLoadingEntryPoints)
{
  const char *args[] = {"first", "second arg", ""};
  // The argument array goes into the root table as `__argv`; the stack is left empty.
  EXPECT_EQ(pvstd_register_argv(v, 3, args), 0);
  EXPECT_EQ(pv_gettop(v), 0);
  EXPECT_EQ(run("local s = \"\"; foreach (i, a in __argv) s += i + \"=\" + a + \";\"; return s"),
    "0=first;1=second arg;2=;");

  // Running a file needs an environment on the stack.
  EXPECT_EQ(pvstd_dofile(v, "/nonexistent/file.nut", true, false), PV_ERROR);
  EXPECT_EQ(last_error(v), "environment table expected");
  pv_pushroottable(v);
  EXPECT_EQ(pvstd_dofile(v, "/nonexistent/file.nut", true, false), PV_ERROR);
  EXPECT_EQ(last_error(v), "cannot open the file");
  // The environment table stays on the stack after the failed open.
  EXPECT_EQ(pv_gettop(v), 1);
  pv_pop(v, 1);
}
TEST_F(StdLibHostTest, EveryShellCommandIsLogged)
{
  pv_pushroottable(v);
  ASSERT_EQ(pvstd_register_systemlib(v), 0);
  pv_pop(v, 1);
  logged_commands = 0;
  // The previous hook is put back after the run, so the counting hook is active only for these two
  // commands.
  LogFilterHook previous = log_set_filter_hook(count_command_lines);
  std::string result = run("return system(\"true\") + \",\" + system(\"exit 2\")");
  log_set_filter_hook(previous);
  EXPECT_EQ(result.substr(0, 2), "0,");
  // A nonzero exit must not be reported as 0; the exact form of the status is left open.
  EXPECT_NE(result, "0,0");
  EXPECT_EQ(logged_commands, 2);
}
TEST_F(StdLibHostTest, FormatStringTakesTheValuesAfterTheFormat)
{
  pv_pushinteger(v, 99); // below the format: not an argument
  pv_pushstring(v, "%s-%03d|%.1f", -1);
  pv_pushstring(v, "ab", -1);
  pv_pushinteger(v, 7);
  pv_pushfloat(v, 2.5f);
  char *text = nullptr;
  PVInteger len = -1;
  // The stack is 99, format, "ab", 7, 2.5, so -4 is slot 2, the format string. The three values
  // above it are its arguments.
  ASSERT_EQ(pvstd_formatstring(v, -4, &len, &text), PV_OK);
  EXPECT_EQ(std::string(text, size_t(len)), "ab-007|2.5");
  ASSERT_EQ(pvstd_formatstring(v, 2, &len, &text), PV_OK) << "a positive index names the same slot";
  EXPECT_EQ(std::string(text, size_t(len)), "ab-007|2.5");
  // Slot -2 holds the integer 7, so there is no format string to read.
  EXPECT_EQ(pvstd_formatstring(v, -2, &len, &text), PV_ERROR) << "7 is no format string";
  pv_pushstring(v, "%d %d", -1);
  pv_pushinteger(v, 1);
  // "%d %d" is followed by only one value, so the second %d has no argument.
  EXPECT_EQ(pvstd_formatstring(v, -2, &len, &text), PV_ERROR);
  EXPECT_EQ(last_error(v), "not enough parameters for the given format string");
  // Formatting pushes and pops nothing: the seven values pushed are still on the stack.
  EXPECT_EQ(pv_gettop(v), 7);
  pv_settop(v, 0);
}
} // namespace
