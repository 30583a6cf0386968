#include "launcher/shell/launcherInit.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/scriptApiCalls.h"
#include "launcher/shell/shellState.h"
#include "platform/app/window.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyConfig.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"

#include <memory>

namespace
{
bool fail_init()
{
  debug("Couldn't init Launcher");
  debug("Exit with code %d", 1);
  launcher_state().exitCode.store(1);
  return false;
}

std::unique_ptr<papp::Window> mainWindow;
int mainWindowView;  // stands for the page's view until the kit host provides one
}  // namespace

void vy_log_to_engine_log(const char *line) { debug("%s", line); }

bool init_launcher()
{
  LauncherState &state = launcher_state();
  ShellState &shell = shell_state();
  vy_log_sink_newline.store(false);
  vy_log_set_sink(vy_log_to_engine_log);

  blk_fatal_on_missing_file = false;
  blk_fatal_on_load_error = false;
  blk_fatal_on_type_error = false;
  blk_fatal_on_missing_param = false;

  String version = get_build_version();
  debug("Executable version %s", version.str());

  VyConfig options;
  if (engine_argc > 1)
    options.parseArgs(engine_argv, engine_argc, 1);
  for (int i = 1; i < engine_argc; ++i)
    debug("Command line argument: %s", engine_argv[i]);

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
  shell.reloadOption = options.getBool("reload", false);

  // Resources: the data folders, else the resource archive of the bundle.
  MountedResources &mounts = mounted_resources();
  if (!shell.dataFolders.empty())
    for (const VyPath &folder : shell.dataFolders)
      mounts.mountFolder("", folder);
  else
    mounts.mountFile("", get_bundle_resource_path("launcherr.dat"));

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
  state.launcherId = settings.getStr("appIdMac", "-");
  debug("Launcher ID: %s", state.launcherId.c_str());
  debug("Launcher version: %s", state.launcherVersion.c_str());

  state.runningWithoutSelfUpdater.store(true);
  debug("Running with no startapp");

  if (!shell_init_script_machine())
    return fail_init();
  ping_watchdog();
  return true;
}

bool create_launcher_main_window()
{
  const ShellState &shell = shell_state();
  double w = shell.windowWidth > 0 ? shell.windowWidth : 800;
  double h = shell.windowHeight > 0 ? shell.windowHeight : 600;
  mainWindow = std::make_unique<papp::Window>(papp::Rect{0, 0, w, h}, papp::WindowTitled);
  mainWindow->setContentView(&mainWindowView);
  return true;
}

void reload_launcher_skin() {}
