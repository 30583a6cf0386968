/*
 * Keeps every DownloaderProject in one registry keyed by project name and game folder.
 * get_downloader_project creates a project on first request, and find_downloader_project only
 * looks one up. Polling goes through every project's downloader object. Shutdown runs
 * beginShutdown for all projects, then polls the busy ones under one shared deadline while feeding
 * the watchdog. When some project is still busy it clears the exit program and offers a restart,
 * and it ends with endShutdown for every project. A static object installs the script machine
 * hooks that reach these functions at start-up.
 */
#include "launcher/script_api/downloaderProjects.h"

#include "launcher/script_api/exitProgram.h"
#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "vyplex/session/statsd.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace
{
struct ProjectKey
{
  std::string name;
  VyPath folder;
};

// Names compare exactly and folders without case: ("game", "C:/G") and ("game", "c:/g") name the
// same project.
struct ProjectKeyLess
{
  bool operator()(const ProjectKey &a, const ProjectKey &b) const
  {
    if (a.name != b.name)
      return a.name < b.name;
    return VyPathLessNoCase()(a.folder, b.folder);
  }
};

using Registry = std::map<ProjectKey, std::unique_ptr<DownloaderProject>, ProjectKeyLess>;

Registry &downloader_projects()
{
  static Registry registry;
  return registry;
}

void feed_watchdog()
{
  if (script_machine_hooks().feedWatchdog)
    script_machine_hooks().feedWatchdog();
}

const char *localized(const char *key)
{
  if (LocTextRef ref = loc_find_key(key, false))
    return loc_key_text(ref);
  return loc_intern_fallback_text(key);
}
} // namespace

DownloaderProject *get_downloader_project(const char *name, const char *gameFolder)
{
  // A null name or folder becomes an empty string.
  ProjectKey key{name ? name : "", VyPath(gameFolder ? gameFolder : "")};
  Registry &registry = downloader_projects();
  auto it = registry.find(key);
  if (it != registry.end())
    return it->second.get();
  // The seeding setting is read only when a project is created; later changes reach it through
  // set_seeding_for_all_projects.
  const bool seeding = shell_services().isChecked("seeding_on");
  auto project = std::make_unique<DownloaderProject>(key.name, key.folder, seeding);
  DownloaderProject *raw = project.get();
  registry.emplace(std::move(key), std::move(project));
  return raw;
}

DownloaderProject *find_downloader_project(const char *name, const char *gameFolder)
{
  Registry &registry = downloader_projects();
  auto it = registry.find(ProjectKey{name ? name : "", VyPath(gameFolder ? gameFolder : "")});
  return it == registry.end() ? nullptr : it->second.get();
}

bool poll_downloader_projects()
{
  bool any = false;
  for (auto &[key, project] : downloader_projects())
    if (IVyplex2DownloaderProject *library = project->library())
      any = library->poll() || any;
  return any;
}

void shutdown_downloader_projects(uint32_t waitMs)
{
  std::vector<DownloaderProject *> waiting;
  for (auto &[key, project] : downloader_projects())
    if (project->beginShutdown())
      waiting.push_back(project.get());

  // One bound for all projects together; the watchdog is pinged throughout, so a wait within
  // the bound never ends the process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto allIdle = [&] {
    for (DownloaderProject *p : waiting)
      if (!p->idle())
        return false;
    return true;
  };
  while (!allIdle())
  {
    feed_watchdog();
    bool delivered = false;
    for (DownloaderProject *p : waiting)
      while (!p->idle() && p->library()->poll())
        delivered = true;
    if (allIdle() || std::chrono::steady_clock::now() >= deadline)
      break;
    // The 5 ms sleep happens only in a round that delivered nothing.
    if (!delivered)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  feed_watchdog();

  if (!allIdle())
  {
    // Nothing is started at exit: the launcher may still be downloading when it would run.
    exit_program().program.reset();
    exit_program().arguments.reset();
    shell_services().statsSend({{"on_shutdown.err_timeout.occurences", 1, statsd::MetricCounter}});
    // The question box keeps the watchdog off while it is open.
    const bool again =
      shell_services().questMessage(localized("vyplex/err_torrent_stop_timeout"), localized("vyplex/err_torrent_stop_timeout_caption"));
    feed_watchdog();
    // A yes answer sets the restart flag of the launcher state.
    if (again)
      launcher_state().restart = true;
  }

  // Every project is released, including those that never had to be waited for.
  for (auto &[key, project] : downloader_projects())
    project->endShutdown();
  shell_services().statsSend({{"on_shutdown.occurences", 1, statsd::MetricCounter}});
}

void set_seeding_for_all_projects(bool on)
{
  for (auto &[key, project] : downloader_projects())
    project->seeding = on;
}

bool all_downloader_projects_idle()
{
  for (auto &[key, project] : downloader_projects())
  {
    const int32_t state = project->library() ? project->library()->getState() : VY2_STATE_UNKNOWN;
    // Idle here means unknown, done or seeding; a project without a downloader object counts as
    // unknown.
    if (state != VY2_STATE_UNKNOWN && state != VY2_STATE_DONE && state != VY2_STATE_SEEDING)
      return false;
  }
  return true;
}

// Destroys every project, so pointers handed out by get_downloader_project or
// find_downloader_project are invalid afterward.
void clear_downloader_projects() { downloader_projects().clear(); }

void for_each_downloader_project(const std::function<void(DownloaderProject &)> &fn)
{
  for (auto &entry : downloader_projects())
    fn(*entry.second);
}

namespace
{
// The script machine reaches the projects through its hooks from the start.
struct InstallProjectHooks
{
  InstallProjectHooks() { install_downloader_project_hooks(); }
} install_project_hooks;
} // namespace

void install_downloader_project_hooks()
{
  ScriptMachineHooks &h = script_machine_hooks();
  h.pollProjects = [] { return poll_downloader_projects(); };
  h.shutdownProjects = [] { shutdown_downloader_projects(); };
  h.setZipSectionHandler = [](const char *gameFolder, const char *project, const char *section, const char *mountName,
                             const PivonObject &handler) {
    // An empty game folder or project name is ignored; otherwise the project is created if it does
    // not exist yet.
    if (gameFolder && *gameFolder && project && *project)
      get_downloader_project(project, gameFolder)->setZipSectionHandler(section, mountName, handler);
  };
  h.handleZipSections = [](const char *gameFolder, const char *project) {
    // Empty names give false without creating a project.
    if (!gameFolder || !*gameFolder || !project || !*project)
      return false;
    return get_downloader_project(project, gameFolder)->handleZipSections();
  };
}
