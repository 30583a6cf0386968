#include "launcher/shell/launcherInit.h"

#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/shell/appUpdater.h"
#include "launcher/shell/appWindow.h"
#include "launcher/shell/crashReporting.h"
#include "launcher/shell/launcherExit.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/scriptApiCalls.h"
#include "launcher/shell/secretArguments.h"
#include "launcher/shell/selfUpdater.h"
#include "launcher/shell/shellState.h"
#include "launcher/shell/statWebServer.h"
#include "launcher/shell/statistics.h"
#include "launcher/shell/steamLoader.h"
#include "launcher/shell/uiKitLoader.h"
#include "platform/app/window.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyConfig.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/base/vyWatchdog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/session/iVyplex2.h"
#include "vyplex/session/statsd.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool fail_init()
{
  debug("Couldn't init Launcher");
  debug("Exit with code %d", 1);
  launcher_state().exitCode.store(1);
  return false;
}

void delete_watchdog()
{
  ShellState &shell = shell_state();
  delete shell.watchdog;
  shell.watchdog = nullptr;
}

void watchdog_expired(VyWatchdog *) { watchdog_flush_hook(); }

// The statistics service from the environment: VELKRIN_STATS_HOST and VELKRIN_STATS_PORT
// replace the built-in host and port (tests point them at the loopback address).
void read_stats_service_setting()
{
  const char *host = getenv("VELKRIN_STATS_HOST");
  const char *port = getenv("VELKRIN_STATS_PORT");
  if ((!host || !*host) && (!port || !*port))
    return;
  long p = port && *port ? strtol(port, nullptr, 10) : long(kStatsDefaultPort);
  if (p <= 0 || p > 65535)
    p = kStatsDefaultPort;
  stats_set_service(host && *host ? host : kStatsDefaultHost, uint16_t(p));
}

// The update service from the environment: VELKRIN_UPDATE_SERVICE replaces its built-in base
// address (the plugin updater always asks it), VELKRIN_UPDATE_FAILBACK its fail-back address
// (of the launcher's own requests and of the account session's). Tests point both at loopback.
void read_update_service_setting(IVyplex2Session *session)
{
  const char *base = getenv("VELKRIN_UPDATE_SERVICE");
  const char *failback = getenv("VELKRIN_UPDATE_FAILBACK");
  if (base && *base)
    app_updater_addresses().base = base;
  if (failback && *failback)
  {
    app_updater_addresses().failback = failback;
    update_service_failback_address = failback;
    if (session)
      session->setString(IVyplex2Session::UpdateFailbackAddress, failback);
  }
}

void send_start_counter(const char *bucket) { stats_send({StatItem{bucket, 1, statsd::MetricCounter}}); }

// "config" names a BLK beside the resources whose parameter "releaseSuffix" extends the ID.
void apply_release_suffix(const DataBlock &settings, std::string &launcherId)
{
  const char *config = settings.getStrRequired("config");
  const char *suffixName = settings.getStrRequired("releaseSuffix");
  if (!config || !suffixName)
    return;
  VyPath configPath = get_bundle_resource_path(config);
  if (!vy_exists(configPath))
  {
    debug("%s doesn't exist", configPath.c_str());
    return;
  }
  DataBlock configBlk;
  if (!configBlk.load(configPath.c_str()))
  {
    debug("Couldn't parse %s", configPath.c_str());
    return;
  }
  const char *suffix = configBlk.getStrRequired(suffixName);
  if (suffix && *suffix)
  {
    launcherId += suffix;
    debug("Launcher ID changed to %s due to %s in %s", launcherId.c_str(), suffixName, configPath.c_str());
  }
}

// The text of "version.txt" before its first white-space byte; false when absent or empty.
bool read_version_file(std::string &version)
{
  MountedBytes bytes = mounted_resources().getBytes("version.txt");
  if (!bytes || bytes->empty())
    return false;
  std::string text(bytes->begin(), bytes->end());
  size_t end = text.find_first_of(" \t\n\v\f\r");
  // A NUL byte ends the text as well.
  size_t nul = text.find('\0');
  version = text.substr(0, std::min(end, nul));
  return true;
}

std::unique_ptr<papp::Window> mainWindow;
int mainWindowView;  // stands for the page's view until the kit host provides one
}  // namespace

void vy_log_to_engine_log(const char *line) { debug("%s", line); }

void watchdog_flush_hook() { log_set_auto_flush(false); }

const std::string &launcher_version_string() { return launcher_state().launcherVersion; }

bool init_launcher()
{
  LauncherState &state = launcher_state();
  ShellState &shell = shell_state();
  vy_log_sink_newline.store(false);
  vy_log_set_sink(vy_log_to_engine_log);

  String version = get_build_version();
  setup_crash_reporting(version.str());
  set_crash_relaunch(relaunch_launcher);

  if (!shell.watchdog)
  {
    shell.watchdog = new VyWatchdog(30);
    atexit(delete_watchdog);
    shell.watchdog->hangHook.store(watchdog_expired);
    shell.watchdog->start();
  }

  blk_fatal_on_missing_file = false;
  blk_fatal_on_load_error = false;
  blk_fatal_on_type_error = false;
  blk_fatal_on_missing_param = false;

  debug("Executable version %s", version.str());

  read_stats_service_setting();
  stats_init();
  send_start_counter("on_launcher_start");

  VyConfig options;
  if (engine_argc > 1)
    options.parseArgs(engine_argv, engine_argc, 1);
  // Credentials on the command line are logged masked.
  std::vector<std::string> args;
  for (int i = 1; i < engine_argc; ++i)
    args.push_back(engine_argv[i]);
  for (const std::string &arg : mask_secret_arguments(args))
    debug("Command line argument: %s", arg.c_str());

  send_start_counter("on_launcher_start_in_foreground");

  if (!init_main_bundle())
  {
    debug("Couldn't init Mac-specific routines");
    debug("Exit with code %d", 1);
    state.exitCode.store(1);
    return false;
  }

  // Resource folders: the option "data" (relative values inside the bundle's resources).
  const VyConfig::Values &data = options.getValues("data");
  shell.dataFolders.clear();
  for (const std::string &value : data)
  {
    VyPath folder(value);
    shell.dataFolders.insert(folder.isAbsolute() ? folder : get_bundle_resource_path(value.c_str()));
  }

  // The scripts' file functions act in the working folder that start-up chose (relative paths
  // lead there) besides the log and game folders.
  script_folders().add(vy_current_folder().str());

  // Resources: the data folders, else the resource archive of the bundle.
  MountedResources &mounts = mounted_resources();
  if (!shell.dataFolders.empty())
    for (const VyPath &folder : shell.dataFolders)
      mounts.mountFolder("", folder);
  else
    mounts.mountFile("", get_bundle_resource_path("launcherr.dat"));
  shell.reloadOption = options.getBool("reload", false);

  set_launcher_session(vy_create_session(nullptr));
  read_update_service_setting(launcher_session());
  // VELKRIN_DOWNLOADER_LOCAL=1 keeps the downloader on this machine: it listens on 127.0.0.1
  // only, with DHT, local service discovery, UPnP and NAT-PMP off (the local demo and tests).
  const char *localOnly = getenv("VELKRIN_DOWNLOADER_LOCAL");
  IVyplex2Downloader *downloader = vyd_create_loader(localOnly && std::string(localOnly) == "1");
  set_launcher_downloader(downloader);
  set_ca_bundle_for_hosts(nullptr, 0, get_ca_bundle_path().c_str());
  // A built-in address set from the environment is a distribution host too.
  if (const char *base = getenv("VELKRIN_UPDATE_SERVICE"); base && *base)
  {
    const std::string host = vy_url_host(base);
    const char *hosts[] = {host.c_str()};
    set_ca_bundle_for_hosts(hosts, 1, get_ca_bundle_path().c_str());
  }
  if (downloader)
  {
    downloader->enableTrackerExchange(false);
    if (stats_started())
      downloader->setStatsdPrefix(stats_prefix().c_str());
  }

  MountedStreamPtr settingsFile = mounts.getFile("settings.blk");
  if (!settingsFile)
  {
    debug("settings.blk not found");
    return fail_init();
  }
  DataBlock settings;
  if (!settings.loadFromStream(*settingsFile, "settings.blk", 128))
  {
    debug("Couldn't load settings.blk");
    return fail_init();
  }
  state.launcherVersion = version.str();
  IPoint2 size = settings.getIPoint2("size", IPoint2{-1, -1});
  shell.windowWidth = size.x;
  shell.windowHeight = size.y;
  shell.pageName = "main.html";
  std::string launcherId = settings.getStr("appIdMac", "-");
  debug("Launcher ID: %s", launcherId.c_str());
  apply_release_suffix(settings, launcherId);
  state.launcherId = launcherId;

  std::string fileVersion;
  if (read_version_file(fileVersion))
    state.launcherVersion = fileVersion;
  debug("Launcher version: %s", state.launcherVersion.c_str());

  if (state.launcherId != "-")
    set_crash_reporter_id(state.launcherId.c_str(), state.launcherVersion.c_str());

  if (!state.restart.load())
    start_self_updater();
  if (state.runningWithoutSelfUpdater.load())
    debug("Running with no startapp");

  if (!shell_init_script_machine())
    return fail_init();
  ping_watchdog();
  // The scripts have set the game folder by now; a failed copy is only logged.
  copy_bundle_icon();
  ping_watchdog();
  // A kit that cannot be loaded ends the process here rather than at the first page.
  debug("Initializing Sciter...");
  load_ui_kit();
  debug("Sciter successfully initialized");
  ping_watchdog();
  shell_state().steamActive = steam_start();
  start_stat_web_server_from_setting();
  return true;
}

std::set<std::string> launcher_page_hosts()
{
  std::set<std::string> hosts;
  int count = 0;
  const char *const *distribution = get_builtin_distribution_hosts(count);
  for (int i = 0; i < count; ++i)
    hosts.insert(distribution[i]);
  const std::string service = vy_url_host(update_service_base_address);
  if (!service.empty())
    hosts.insert(service);
  return hosts;
}

bool create_launcher_main_window()
{
  const ShellState &shell = shell_state();
  double w = shell.windowWidth > 0 ? shell.windowWidth : 800;
  double h = shell.windowHeight > 0 ? shell.windowHeight : 600;
  mainWindow = std::make_unique<papp::Window>(papp::Rect{0, 0, w, h}, papp::WindowTitled);
  mainWindow->setContentView(&mainWindowView);
  main_app_window().setNetworkHosts(launcher_page_hosts());
  return main_app_window().create(shell.windowWidth, shell.windowHeight, shell.pageName.c_str());
}

void reload_launcher_skin() { main_app_window().reload(true); }

AppWindow &main_app_window()
{
  static AppWindow window(mounted_resources());
  return window;
}
