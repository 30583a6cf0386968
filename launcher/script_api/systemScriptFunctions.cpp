/*
 * Implements the scripts' general launcher services as thin wrappers. Most of them read or write
 * shared launcher state (the exit program record, launcher_state, the Mac game folders) or ask
 * shell_services for display, restart and statistics work. Texts returned to scripts go through
 * script_str_return, and script errors are raised as PivonError. Only getTimeDiff and
 * getGpuNameUnderscore keep state of their own between calls: a start time and a filled-in cache.
 */
#include "launcher/script_api/systemScriptFunctions.h"

#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/scriptStrResult.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "prog/engine2/startup/fatalError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/session/statsd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

std::string gpu_name_cache;

namespace
{
std::array<std::string, 6> epic;

// Null and "" both map to absent, so a script cannot store an empty program, argument or extra
// text.
std::optional<std::string> optional_text(const char *text)
{
  if (!text || !*text)
    return std::nullopt;
  return std::string(text);
}

std::string size_text(int w, int h)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%d x %d", w, h);
  return buf;
}

// True when the text has a ".." component.
bool has_parent_step(const std::string &text)
{
  // Components are the runs between slashes after vy_to_slashes, including an empty one after a
  // trailing slash. For "a/../b" they are "a", "..", "b" and the second one matches; "a..b/c" has
  // no match.
  std::string t = vy_to_slashes(text);
  size_t i = 0;
  while (i <= t.size())
  {
    size_t j = t.find('/', i);
    if (j == std::string::npos)
      j = t.size();
    if (t.compare(i, j - i, "..") == 0 && j - i == 2)
      return true;
    i = j + 1;
  }
  return false;
}
} // namespace

void script_debug(const char *text) { debug("%s", text); }

void script_sleep(int64_t ms)
{
  if (ms > SCRIPT_SLEEP_MAX_MS)
    throw PivonError::format("sleep: %lld ms is longer than the longest pause, %lld ms", (long long)ms,
      (long long)SCRIPT_SLEEP_MAX_MS);
  // A zero or negative pause still gives up the thread for 30 microseconds rather than returning
  // at once.
  if (ms <= 0)
    std::this_thread::sleep_for(std::chrono::microseconds(30));
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setRunExeOnExit(const char *program, const char *arguments, bool run, const char *extra)
{
  ExitProgramRecord &rec = exit_program();
  rec.program = optional_text(program);
  rec.arguments = optional_text(arguments);
  rec.run = run;
  rec.extra = optional_text(extra);
}

const char *getLauncherLogPath() { return log_get_path(); }

PivonObject getResolutions(int minWidth, int minHeight)
{
  std::set<std::pair<int, int>> modes;
  shell_services().displayModes(modes);
  std::set<std::pair<int, int>> chosen;
  for (const auto &m : modes)
    if (m.first >= minWidth && m.second >= minHeight)
      chosen.insert(m);
  // With minimums 1920 and 1080 and no mode that large, the list holds just "1920 x 1080".
  if (chosen.empty())
    chosen.insert({minWidth, minHeight});
  PivonObject list = PivonVM::newArray(0);
  for (const auto &m : chosen)
    list.appendToArray(size_text(m.first, m.second).c_str());
  return list;
}

const char *getDefResolution()
{
  int w = 0, h = 0;
  shell_services().screenSize(w, h);
  return script_str_return(size_text(w, h));
}

void restartLauncher() { shell_services().restartLauncher(); }

int getSystemIdInt()
{
  std::string id = vy_machine_id();
  std::vector<uint8_t> digest;
  vy_sha1(id.data(), id.size(), digest);
  // The same machine identifier always gives the same number: digest bytes 01 02 03 04 give
  // 0x04030201, and a digest shorter than four bytes gives 0.
  if (digest.size() < 4)
    return 0;
  return int(int32_t(uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24));
}

const char *getCommandLine()
{
  std::string line;
  // Starts at 1 to skip the program name. A null argv gives "", and a null entry adds nothing but
  // its separating blank.
  for (int i = 1; i < engine_argc && engine_argv; i++)
  {
    if (i > 1)
      line += ' ';
    line += engine_argv[i] ? engine_argv[i] : "";
  }
  return script_str_return(line);
}

void setLauncherId(const char *id)
{
  if (!*id)
    return;
  LauncherState &state = launcher_state();
  state.launcherId = id;
  debug("Launcher ID changed to %s", id);
  if (!state.runningWithoutSelfUpdater.load())
    debug("Warning: it does not affect already running startapp, so Launcher will be updated with old ID");
}

bool selfUpdateFallback() { return launcher_state().runningWithoutSelfUpdater.load(); }

const char *getLauncherVersion() { return script_str_return(launcher_state().launcherVersion); }

void setMacGameFolder(const char *bundle, const char *subFolder, const char *resource)
{
  if (!bundle || !*bundle || !resource || !*resource || !subFolder)
    return;
  // The game folder is one of the launcher's own folders (file functions act in it, programs
  // start from it): names that step out of the bundle or the resource folder are refused.
  std::string b = bundle;
  // A bundle name must be a single component: any slash, ".", or a ".." component refuses it.
  // subFolder and resource are refused only for a ".." component, so they may contain slashes.
  if (b.find('/') != std::string::npos || b.find('\\') != std::string::npos || b == "." || has_parent_step(b) ||
      has_parent_step(subFolder) || has_parent_step(resource))
  {
    debug("Game folder %s/%s with resources %s refused: it leaves the game bundle", bundle, subFolder, resource);
    return;
  }
  mac_game_bundle = "../" + b;
  mac_game_dir = mac_game_bundle + "/Contents/Resources/" + subFolder;
  mac_game_resource_name = resource;
}

void setEpicApi(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f)
{
  epic = {a, b, c, d, e, f};
}

const std::array<std::string, 6> &epic_parameters() { return epic; }

int get_steam_appid()
{
  // The first SteamAppId entry wins, and atoi gives 0 for a value that is not numeric;
  // "SteamAppId=12345" yields 12345.
  if (!environ)
    return 0;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "SteamAppId=", 11) == 0)
      return atoi(*e + 11);
  return 0;
}

int getTimeDiff(bool reset)
{
  static bool started = false;
  static time_t start = 0;
  time_t now = time(nullptr);
  if (!started || reset)
  {
    start = now;
    started = true;
  }
  // The difference is cut to its low 32 bits. A start 10 seconds ago gives 10, and a clock set
  // back before the start gives a negative count.
  return int(int32_t(uint32_t(uint64_t(int64_t(now - start)))));
}

const char *getGpuNameUnderscore()
{
  if (gpu_name_cache.empty())
    gpu_name_cache = "unknown";
  std::string name = gpu_name_cache;
  for (char &c : name)
  {
    unsigned char u = static_cast<unsigned char>(c);
    // Works byte by byte on a copy, so "Ab c-1" becomes "Ab_c_1" and each byte of a multibyte
    // character becomes its own '_'.
    bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    if (!keep)
      c = '_';
  }
  return script_str_return(name);
}

void statsdCount(const char *bucket) { shell_services().statsSend({StatItem{bucket, 1, statsd::MetricCounter}}); }
