/*
 * Carries the launcher process from main to the application object. launcher_main sets the time
 * base and silences stderr, then points argv[0] at the resolved executable path. It starts the
 * engine core, registers the "addpath" base paths, chooses the working folder and opens the dated
 * log file, then hands control to the platform's application main. make_base_path and
 * make_default_working_folder build their result in a local buffer and write the caller's buffer
 * only after it has passed the size check. The log path, the CA bundle path, the nib loader and
 * the log-reading offset are file-level state that the later helpers reuse.
 */
#include "launcher/shell/processStartup.h"

#include "launcher/shell/cocoaApplication.h"
#include "launcher/shell/engineFrontEnd.h"
#include "launcher/shell/launcherExit.h"
#include "launcher/shell/launcherShellServices.h"
#include "launcher/shell/pageDriverCommands.h"
#include "platform/app/application.h"
#include "platform/app/bundle.h"
#include "platform/app/driver.h"
#include "platform/app/processInfo.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/console.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "prog/engine2/osApiWrappers/osTime.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/startup/coreStartup.h"
#include "prog/engine2/startup/fatalError.h"
#include "prog/engine2/startup/settingsBlk.h"
#include "vyplex/base/vyConfig.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/session/vyHttp.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Filled by launcher_main from the platform's executable path, resolved by realpath when the
// result fits; argv[0] is pointed at this buffer, which is why it has static storage.
char launcher_executable_path[kStartupPathSize];

namespace
{
constexpr const char *kBuildVersion = "0.9.4.231";
// A file aged exactly 30 days (2592000 s) is kept; from 2592001 s on it is deleted. kLogMaxAgeDays
// only feeds the log message.
constexpr long kLogMaxAgeSeconds = 2592001;  // more than 30 days
constexpr int kLogMaxAgeDays = 30;
// The default host list of set_ca_bundle_for_hosts and get_builtin_distribution_hosts; both
// hard-code its count of 4.
const char *const kDistributionHosts[4] = {
  "dist1.velkrin.net",
  "dist2.velkrin.net",
  "dist3.velkrin.net",
  "dist4.velkrin.net",
};

// Created by the first setup_launcher_log call and reused by later calls, so the c_str() it
// returns points into an object that this file never deletes.
VyPath *logPath = nullptr;
VyPath caBundlePath;

// A 515-character string fits the 516-byte buffer with its terminator; a 516-character one is
// refused and out stays untouched.
bool copy_fitting(char out[kStartupPathSize], const std::string &text)
{
  if (text.size() + 1 > size_t(kStartupPathSize))
    return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// Requires exactly `count` digits from pos and advances pos past them; on failure pos stops at the
// offending character and the caller rejects the whole name.
bool digits(const std::string &s, size_t &pos, size_t count)
{
  for (size_t i = 0; i < count; ++i, ++pos)
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9')
      return false;
  return true;
}

// The working folder with a trailing "/"; false when it cannot be read or does not fit.
bool working_folder(char out[kStartupPathSize])
{
  // getcwd gets one byte less than the buffer, which leaves room for the "/" appended next.
  if (!getcwd(out, kStartupPathSize - 1))
    return false;
  path_append_slash(out);
  return true;
}
}  // namespace

bool make_base_path(const char *workingFolder, const char *value, char out[kStartupPathSize])
{
  // Example: working folder "/home/u/" and value "data" give "/home/u/data/"; "/opt/x" is kept as
  // given and becomes "/opt/x/". A value already ending in '/' or '\\' gets no second separator.
  std::string path = value[0] == '/' ? std::string(value) : std::string(workingFolder) + value;
  if (!path.empty() && path.back() != '/' && path.back() != '\\')
    path += '/';
  char buf[kStartupPathSize];
  if (!copy_fitting(buf, path))
    return false;
  simplify_path(buf);
  memcpy(out, buf, strlen(buf) + 1);
  return true;
}

bool make_default_working_folder(const char *workingFolder, const char *argv0, char out[kStartupPathSize])
{
  char folder[kStartupPathSize];
  // argv0 is checked against the buffer size before path_get_location copies into the fixed
  // buffer.
  if (strlen(argv0) + 1 > size_t(kStartupPathSize))
    return false;
  path_get_location(folder, argv0);
  std::string path = folder;
  // Trailing slashes of the working folder are dropped so that joining with "/" leaves a single
  // separator.
  if (!path.empty() && path[0] != '/')
  {
    std::string wf = workingFolder;
    while (!wf.empty() && wf.back() == '/')
      wf.pop_back();
    path = wf + "/" + path;
  }
  // Inside an application bundle the executable lies in Contents/MacOS, so the game folder is
  // reached through the sibling Resources folder.
  if (path.find(".app/Contents/MacOS/") != std::string::npos)
    path += "../Resources/game/";
  char buf[kStartupPathSize];
  if (!copy_fitting(buf, path))
    return false;
  simplify_path(buf);
  memcpy(out, buf, strlen(buf) + 1);
  return true;
}

bool is_launcher_log_name(const std::string &name, const char *extension)
{
  // Six digit groups of widths 4,2,2,2,2,2, each followed by '_', then at least one digit; the
  // rest must be exactly ".<extension>" or ".<extension>.fatal". With "txt",
  // "1111_22_33_44_55_66_7.txt" passes and "1111_22_33_44_55_66_.txt" fails.
  size_t pos = 0;
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  for (size_t w : widths)
  {
    if (!digits(name, pos, w) || pos >= name.size() || name[pos] != '_')
      return false;
    ++pos;
  }
  size_t pidStart = pos;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9')
    ++pos;
  if (pos == pidStart)
    return false;
  std::string rest = name.substr(pos);
  std::string ext = std::string(".") + extension;
  return rest == ext || rest == ext + ".fatal";
}

void delete_old_launcher_logs(const VyPath &folder, const char *extension, time_t now)
{
  for (const VyPath &file : vy_find_files(folder, "*", false))
  {
    // The name test comes first, so files of other forms are never statted or deleted.
    if (!is_launcher_log_name(file.getName(), extension))
      continue;
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
    {
      vy_log("Couldn't get stat for file %s", file.c_str());
      continue;
    }
    // Age is counted from the status-change time, not the modification time.
    if (long(now - st.st_ctime) < kLogMaxAgeSeconds)
      continue;
    if (vy_delete_file(file))
      vy_log("File %s is older than %d days and has been removed", file.c_str(), kLogMaxAgeDays);
    else
      vy_log("Couldn't remove old file %s", file.c_str());
  }
}

const char *setup_launcher_log(const char *folderName, const char *extension)
{
  // The default folder is set first; a non-empty "log_dir" option then replaces it.
  if (!logPath)
    logPath = new VyPath(vy_home_folder().join(VyPath(folderName)));
  else
    logPath->assign(vy_home_folder().join(VyPath(folderName)).str());
  VyConfig options;
  // Options are parsed from the engine's argument copy, starting after the program name.
  if (engine_argc > 1)
    options.parseArgs(engine_argv, engine_argc, 1);
  const std::string &logDir = options.getString("log_dir");
  if (!logDir.empty())
    logPath->assign(logDir);
  // Checked before creation; the chmod below needs to know whether the folder existed.
  const bool existed = vy_is_folder(*logPath);
  if (!existed && !vy_create_folders(*logPath))
  {
    vy_log("Couldn't create folder %s", logPath->c_str());
    return nullptr;
  }
  // The logs (and the crash dumps written beside them) hold the addresses of the local web
  // servers with their access tokens: the folder is its user's alone. A folder named by the
  // "log_dir" switch that existed before is the user's own choice and keeps its mode.
  if (!existed || logDir.empty())
    chmod(logPath->c_str(), 0700);
  // The folder is copied before the file name is appended, so the sweep below runs over the
  // folder.
  VyPath folder = *logPath;
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char name[128];
  // The name takes the form that is_launcher_log_name accepts: local date and time, then the
  // process ID, so two launches in the same second differ by PID.
  snprintf(name, sizeof name, "%04d_%02d_%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  size_t len = strlen(name);
  snprintf(name + len, sizeof name - len, "_%02d_%02d_%02d_%d.%s", lt.tm_hour, lt.tm_min, lt.tm_sec, int(getpid()),
    extension);
  logPath->append(VyPath(name));
  vy_log("Log path %s", logPath->c_str());
  log_start_file(logPath->c_str(), true, false, 0, false);
  // The new file has an age near zero, so the sweep keeps it.
  delete_old_launcher_logs(folder, extension, now);
  return logPath->c_str();
}

bool init_main_bundle() { return papp::main_bundle() != nullptr; }

VyPath get_bundle_path()
{
  const papp::Bundle *b = papp::main_bundle();
  return VyPath(b ? b->path : std::string());
}

VyPath get_bundle_resource_path(const char *name)
{
  VyPath path = get_bundle_path().join(VyPath("Contents/Resources")).join(VyPath(name ? name : ""));
  path.canonicalize();
  return path;
}

const VyPath &get_ca_bundle_path()
{
  // Resolved on first use and cached; an empty result is resolved again on the next call.
  if (caBundlePath.empty())
    caBundlePath = get_bundle_resource_path("ca-bundle.crt");
  return caBundlePath;
}

bool set_ca_bundle_for_hosts(const char *const *hosts, int count, const char *caPath)
{
  // The relative default is resolved against the current working folder, which launcher_main may
  // have changed by chdir.
  VyPath path(caPath ? caPath : "../Resources/ca-bundle.crt");
  if (!vy_exists(path))
  {
    debug("CA file %s doesn't exist", path.c_str());
    return false;
  }
  // With null hosts the count argument is ignored and all 4 built-in hosts are used.
  if (!hosts)
  {
    hosts = kDistributionHosts;
    count = 4;
  }
  for (int i = 0; i < count; ++i)
    VyHttp::instance()->setCaFile(hosts[i], path);
  return true;
}

const char *const *get_builtin_distribution_hosts(int &count)
{
  count = 4;
  return kDistributionHosts;
}

String get_build_version()
{
  String s;
  s.assign(kBuildVersion);
  return s;
}

namespace
{
papp::NibLoader systemNibLoader = nullptr;

// The engine log written since the last call: what the driver channel's log waits look at.
std::string new_log_text()
{
  // Persists across calls, so each call returns only the bytes appended since the previous one;
  // when fseek fails nothing is returned and the offset stays.
  static long offset = 0;
  const char *path = log_get_path();
  if (!path || !*path)
    return std::string();
  // Flushed first so that lines still buffered in the log are included.
  flushDebugFile();
  FILE *f = fopen(path, "rb");
  if (!f)
    return std::string();
  std::string text;
  if (fseek(f, offset, SEEK_SET) == 0)
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    offset += long(text.size());
  }
  fclose(f);
  return text;
}
}  // namespace

bool bundle_load_nib_named_owner(const char *name, void *owner)
{
  // A null name with the shared application as owner is the main nib request, reported as loaded
  // without loading anything; other requests need the loader saved in launcher_main and return
  // false before then.
  if (!name && owner && owner == papp::Application::shared())
    return true;
  return systemNibLoader ? systemNibLoader(name, owner) : false;
}

int launcher_main(int argc, char **argv)
{
  // 1-2: time base; nothing the process writes to stderr reaches a terminal or file.
  time_init();
  if (!freopen("/dev/null", "wt", stderr))
    console_printf("Couldn't reopen stderr");

  // 3: the real executable path becomes argv[0]; a path that does not fit is refused.
  char found[kStartupPathSize];
  if (papp::executable_path_into(found, sizeof found))
  {
    char resolved[PATH_MAX];
    const char *real = realpath(found, resolved) ? resolved : found;
    // When the resolved path does not fit, the unresolved path found is used instead.
    if (strlen(real) + 1 > sizeof launcher_executable_path)
      real = found;
    memcpy(launcher_executable_path, real, strlen(real) + 1);
    if (argc > 0 && strcmp(argv[0], launcher_executable_path) != 0)
    {
      console_printf("module argv[0]=%s -> %s", argv[0], launcher_executable_path);
      // Replaced before init_argv_copy, so the engine's copy sees the real path.
      argv[0] = launcher_executable_path;
    }
  }

  // 4-5: the engine's argument copy, fatal-error box, crash handlers, core start.
  init_argv_copy(argc, argv);
  fatal_report_hook = messagebox_win_report_fatal_error;
  set_app_handle(nullptr);
  install_crash_signal_handlers();
  core_startup_init();

  // 6: base paths from every "addpath", then the current folder.
  char workdir[kStartupPathSize] = "";
  if (!working_folder(workdir))
    console_printf("Working folder is longer than %d characters; relative paths are not resolved", kStartupPathSize - 1);
  char path[kStartupPathSize];
  int pos = 1;
  // Each "addpath" is visited in order and empty values are skipped; the empty base path is added
  // after all of them.
  while (const char *value = find_arg_value("addpath", &pos, nullptr))
  {
    if (!*value)
      continue;
    if (make_base_path(workdir, value, path))
      add_base_path(path);
    else
      console_printf("addpath %s is longer than %d characters, ignored", value, kStartupPathSize - 1);
  }
  add_base_path("");

  // 7: the working folder: "rootdir", else the executable's folder (a bundle's game folder).
  pos = 1;
  // "rootdir" takes precedence over the default folder; relative "addpath" values were already
  // resolved against the folder before this change.
  if (const char *rootdir = find_arg_value("rootdir", &pos, nullptr))
  {
    if (chdir(rootdir) != 0)
    {
    }
  }
  else if (engine_argc > 0 && make_default_working_folder(workdir, engine_argv[0], path))
  {
    if (chdir(path) != 0)
    {
    }
  }
  else
    console_printf("Working folder of %s is longer than %d characters, not changed", engine_argc > 0 ? engine_argv[0] : "",
      kStartupPathSize - 1);

  // 8: the launcher log.
  const char *log = setup_launcher_log("VelkrinLauncherLogs", "txt");
  log_start_file(log, true, false, 0, false);

  // 9.
  init_settings_accessors();
  init_random_seed();

  install_launcher_shell_services();
  // The driver channel's log waits read through new_log_text, so each wait sees only new log text.
  papp::driver_set_log_source(new_log_text);
  install_page_driver_commands();
  // The platform's terminate ends the process with the launcher's exit code.
  papp::set_terminate_handler([] { end_launcher_process(); });

  // 10: the application object takes over.
  systemNibLoader = papp::bundle_exchange_nib_loader(bundle_load_nib_named_owner);
  papp::application_main(argc, argv, [] { return std::unique_ptr<papp::Application>(new Orvek2_App()); });
  return 0;
}
