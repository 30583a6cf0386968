// Helpers of the script API tests: a capture of the engine log's lines, scratch folders, zip
// images, and a fixture that mounts a resource set, runs the script machine and evaluates script
// expressions in it.
#pragma once

#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/nativeRow.h"
#include "launcher/script_api/scriptMachine.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace sapi_test
{
// The engine log's lines written while it lives (into temporary files, read back). Lines carry
// the log's prefix, so lines are matched by their end.
class LogLines
{
public:
  std::vector<std::string> all()
  {
    std::vector<std::string> out;
    std::string text = capture.text();
    size_t pos = 0;
    while (pos < text.size())
    {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos)
        nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  // A line that ends with `line`.
  bool has(const std::string &line) { return indexOf(line) >= 0; }
  bool hasPart(const std::string &part) { return capture.text().find(part) != std::string::npos; }
  size_t countOf(const std::string &line)
  {
    size_t n = 0;
    for (const std::string &l : all())
      n += ends_with(l, line);
    return n;
  }
  // Index of the first line at or after `from` that ends with `line`; -1 when none.
  int indexOf(const std::string &line, int from = 0)
  {
    std::vector<std::string> l = all();
    for (size_t i = size_t(std::max(from, 0)); i < l.size(); ++i)
      if (ends_with(l[i], line))
        return int(i);
    return -1;
  }

private:
  static bool ends_with(const std::string &s, const std::string &end)
  {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
  LogCapture capture;
};

// A scratch folder removed with its content at the end.
class ScratchFolder
{
public:
  ScratchFolder()
  {
    std::string tmpl = vy_temp_folder().str() + "/sapi_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char *made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    path = VyPath(made ? made : "");
  }
  ~ScratchFolder() { vy_delete_tree(path, false); }
  // Writes a file below the folder (creating folders); its full path.
  VyPath write(const std::string &relative, const std::string &content) const
  {
    VyPath p = path.join(relative);
    EXPECT_TRUE(vy_create_folders(p.getParent()));
    EXPECT_TRUE(vy_write_string_file(p, content));
    return p;
  }
  VyPath path;
};

inline std::vector<uint8_t> zip_image(const std::vector<VydFixtureMember> &members)
{
  std::string z = vyd_fixture_zip(members);
  return std::vector<uint8_t>(z.begin(), z.end());
}

// A zip of three stored members, first.txt, second.txt and third.txt, whose second member's
// bytes no longer match its CRC (so reading it fails).
inline std::string zip_bytes_with_bad_crc()
{
  ScratchFolder folder;
  VyPath path = folder.path.join("bad.zip");
  int error = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  const char *names[] = {"first.txt", "second.txt", "third.txt"};
  static const std::string contents[] = {"first", "SECOND-PAYLOAD", "third"};
  for (int i = 0; i < 3; ++i)
  {
    zip_source_t *src = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    zip_int64_t idx = zip_file_add(z, names[i], src, ZIP_FL_OVERWRITE);
    EXPECT_GE(idx, 0);
    zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(vy_read_file(path, bytes));
  std::string out(bytes.begin(), bytes.end());
  size_t at = out.find("SECOND-PAYLOAD");
  EXPECT_NE(at, std::string::npos);
  out[at] = 's';
  return out;
}

inline std::string read_all(MountedStream &s)
{
  std::string out(size_t(s.getTargetDataSize()), '\0');
  int got = out.empty() ? 0 : s.tryRead(out.data(), int(out.size()));
  out.resize(size_t(std::max(got, 0)));
  return out;
}

// Empties the mount table and the hooks (restored afterwards), and shuts a running machine down
// at both ends.
class ScriptMachineTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    mounted_resources().unmountAll();
    // The hooks that modules install at start-up come back after the test.
    savedHooks = script_machine_hooks();
    script_machine_hooks() = ScriptMachineHooks();
    set_script_natives({});
  }
  void TearDown() override
  {
    if (script_machine_up())
      shutdown_script_machine();
    script_shutdown_event.reset();
    script_machine_hooks() = savedHooks;
    set_script_natives({});
    mounted_resources().unmountAll();
  }
  // Mounts "script.nut" with the text (a zip image in memory) and starts the machine.
  bool start(const std::string &script, std::span<const NativeRow> natives = {})
  {
    set_script_natives(natives);
    EXPECT_TRUE(mounted_resources().mountZipMemory("", zip_image({{"script.nut", script}})));
    return init_script_machine();
  }
  // Runs `expr` in the machine; its value, or "ERR:" and the error's text when it raised one.
  static PivonObject eval(const std::string &expr)
  {
    std::string src = "try { return " + expr + " } catch (e) { return \"ERR:\" + e }";
    PivonObject closure, result;
    EXPECT_TRUE(PivonVM::compileText(src.c_str(), closure, "test")) << expr;
    EXPECT_TRUE(PivonVM::runClosure(closure, result)) << expr;
    return result;
  }
  // The same value as text: null, bools, numbers, strings in quotes, arrays in brackets; "ERR:"
  // and the message after an error.
  static std::string shown(const std::string &expr)
  {
    std::string src = "local function show(v) {\n"
                      "  if (v == null) return \"null\"\n"
                      "  if (typeof v == \"string\") return \"'\" + v + \"'\"\n"
                      "  if (typeof v == \"array\") return \"[\" + \",\".join(v.map(show)) + \"]\"\n"
                      "  return v.tostring()\n"
                      "}\n"
                      "try { return show(" +
                      expr + ") } catch (e) { return \"ERR:\" + e }";
    PivonObject closure, result;
    EXPECT_TRUE(PivonVM::compileText(src.c_str(), closure, "test")) << expr;
    EXPECT_TRUE(PivonVM::runClosure(closure, result)) << expr;
    return result.asString() ? result.asString() : "?";
  }

private:
  ScriptMachineHooks savedHooks;
};
} // namespace sapi_test
