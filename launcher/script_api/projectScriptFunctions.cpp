/*
 * Script functions that act on a downloader project named by folder and name. Most first check
 * that folder and name are given, look the project up with get_downloader_project, and do nothing,
 * or return false or "", without one. The long-running actions log a line first and hand their
 * closures to the project, which reports through them later. Returned texts go through
 * script_str_return.
 */
#include "launcher/script_api/projectScriptFunctions.h"

#include "launcher/script_api/downloaderProjects.h"
#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/readMaskList.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/scriptStrResult.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/session/iVyplex2.h"

#include <string>
#include <vector>

namespace
{
// Null and "" both count as not given.
bool given(const char *text) { return text && *text; }

// The project of an action, after its log line; null (with "Wrong function parameters") when
// the folder or the name is missing.
DownloaderProject *action_project(const char *logLine, const char *folder, const char *name)
{
  debug("%s", logLine);
  if (!given(folder) || !given(name))
  {
    debug("Wrong function parameters");
    return nullptr;
  }
  // The lookup takes the name first, then the folder.
  return get_downloader_project(std::string(name).c_str(), std::string(folder).c_str());
}

DownloaderProject *project_of(const char *folder, const char *name)
{
  if (!given(folder) || !given(name))
    return nullptr;
  return get_downloader_project(std::string(name).c_str(), std::string(folder).c_str());
}

// Every string of a mask list: one string, or the strings of an array (others passed over).
template <class F> void for_each_mask(const PivonObject &value, F &&f)
{
  if (value.valueType() == OT_STRING)
    f(value.asString());
  else if (value.valueType() == OT_ARRAY)
    for (PVInteger i = 0; i < value.length(); ++i)
    {
      PivonObject item = value.slotValue(i);
      if (item.valueType() == OT_STRING)
        f(item.asString());
    }
}
} // namespace

void checkFilesFast(const char *folder, const char *name, PivonObject progress, PivonObject checkResult, PivonObject checkFailed)
{
  if (DownloaderProject *p = action_project("Fast files check", folder, name))
    p->check(progress, checkResult, checkFailed);
}

void updateVyp(const char *folder, const char *name, const char *tag, PivonObject progress, PivonObject state, PivonObject done,
  PivonObject error)
{
  // A null tag is passed on as "".
  if (DownloaderProject *p = action_project("Update .vyp", folder, name))
    // The downloader reads the manifest from the project name with ".vyp" appended: the new one
    // goes exactly there.
    p->updateVyp(vyd_manifest_path(VyPath(folder), name).str(), name, tag ? tag : "", progress, done, error, state);
}

void updateGameVersion(const char *folder, const char *name, PivonObject closures)
{
  if (DownloaderProject *p = action_project("Update files", folder, name))
  {
    // Each key is read from a table; any other closures value gives null for all six.
    auto slot = [&](const char *key) { return closures.valueType() == OT_TABLE ? closures.slotValue(key) : PivonObject(); };
    p->update(slot("progress"), slot("done"), slot("error"), slot("state"), slot("status"), slot("pack"));
  }
}

void uninstallGame(const char *folder, const char *name, PivonObject progress, PivonObject done, PivonObject error)
{
  if (DownloaderProject *p = action_project("Uninstall files", folder, name))
    p->uninstall(progress, done, error);
}

void downloadFiles(const char *folder, const char *name, PivonObject progress, PivonObject state, PivonObject done,
  PivonObject error, PivonObject status, PivonObject pack)
{
  // The script's state closure moves after done and error in the project's call.
  if (DownloaderProject *p = action_project("Download files", folder, name))
    p->download(progress, done, error, state, status, pack);
}

void forceSeeding(const char *folder, const char *name, PivonObject status)
{
  if (DownloaderProject *p = action_project("Forced seeding", folder, name))
    p->seed(status);
}

void purifyGame(const char *folder, const char *name, PivonObject masks, PivonObject ignoreMasks, PivonObject done)
{
  debug("Purify");
  if (!given(folder) || !given(name))
  {
    debug("Wrong function parameters");
    return;
  }
  std::vector<const char *> m, im;
  // If either list cannot be read, nothing is purged and done is not handed over.
  if (!read_mask_list(masks, m, false) || !read_mask_list(ignoreMasks, im, true))
    return;
  // The mask pointers are copied into strings for the project.
  get_downloader_project(std::string(name).c_str(), std::string(folder).c_str())
    ->purify(done, std::vector<std::string>(m.begin(), m.end()), std::vector<std::string>(im.begin(), im.end()));
}

bool pauseDownload(const char *folder, const char *name)
{
  DownloaderProject *p = project_of(folder, name);
  // False when there is no project or library, or when the library's pause returns false.
  return p && p->library() && p->library()->pause();
}

bool resumeDownload(const char *folder, const char *name)
{
  DownloaderProject *p = project_of(folder, name);
  return p && p->library() && p->library()->resume();
}

void stopDownload(const char *folder, const char *name)
{
  if (DownloaderProject *p = project_of(folder, name))
    p->stop();
}

const char *getErrorDesc(const char *folder, const char *name)
{
  DownloaderProject *p = project_of(folder, name);
  // Empty when the project, its library or an error text is missing.
  const char *text = p && p->library() ? p->library()->getErrorText() : nullptr;
  return script_str_return(text ? text : "");
}

void forceWin32(const char *folder, const char *name)
{
  if (DownloaderProject *p = project_of(folder, name))
    p->forceWin32();
}

void ignoreRunningExe(const char *folder, const char *name, const char *path)
{
  // An empty path is ignored before any lookup.
  if (!given(path))
    return;
  if (DownloaderProject *p = project_of(folder, name))
    p->ignoreRunningExe(path);
}

void addCleanupMask(const char *folder, const char *name, PivonObject masks)
{
  if (DownloaderProject *p = project_of(folder, name))
    for_each_mask(masks, [&](const char *m) { p->addCleanupMask(m); });
}

void addCleanupIgnoreMask(const char *folder, const char *name, PivonObject masks)
{
  if (DownloaderProject *p = project_of(folder, name))
    for_each_mask(masks, [&](const char *m) { p->addCleanupIgnoreMask(m); });
}

bool vypExist(const char *folder, const char *name)
{
  DownloaderProject *p = project_of(folder, name);
  return p && p->vypExists();
}

void enableContentPack(const char *folder, const char *name, const char *pack)
{
  // An empty pack name is ignored.
  if (!given(pack))
    return;
  if (DownloaderProject *p = project_of(folder, name))
    p->enablePack(pack);
}

void enableContentPacks(const char *folder, const char *name)
{
  // Pack requests are read from the "content" folder under the game folder.
  if (DownloaderProject *p = project_of(folder, name))
    p->setPackRequestsFolder(VyPath(game_dir_path()).join("content").c_str());
}

void setPackPriority(const char *folder, const char *name, const char *pack, int priority)
{
  // Empty pack names are skipped; the priority goes to the pack's file as given.
  if (!given(pack))
    return;
  if (DownloaderProject *p = project_of(folder, name))
    p->setFilePriority(pack, priority);
}

const char *getLocalGameVersion(const char *folder, const char *name)
{
  // Without folder, name, session or item processor the answer is "".
  if (!given(folder) || !given(name))
    return script_str_return("");
  IVyplex2Session *session = launcher_session();
  IVyplex2ItemProc *items = session ? session->getItemProc() : nullptr;
  if (!items)
    return script_str_return("");
  IVyplex2Binary *answer = nullptr;
  // Blocks the main thread until the answer or the session's time-out.
  const uint32_t result = items->getVypVersion(folder, name, &answer);
  std::string text;
  // A text is produced only for a zero result with data whose first byte is not zero. All size
  // bytes are copied, so a 5-byte answer gives 5 characters.
  if (result == 0 && answer && answer->data() && answer->size() > 0 && answer->data()[0] != 0)
    text.assign(reinterpret_cast<const char *>(answer->data()), answer->size());
  // The answer is released whether or not it was used.
  if (answer)
    answer->release();
  return script_str_return(text.c_str());
}

// Applies to every project at once.
void setSeedingOn(bool on) { set_seeding_for_all_projects(on); }

void overrideVypmaster(const char *base)
{
  // An empty base restores the built-in service rather than leaving bare paths.
  update_service_base_address = base && *base ? base : DEFAULT_UPDATE_SERVICE_BASE_ADDRESS;
  // With a session, both item URLs follow the base: base B gives B/vyitem/get_version.php and
  // B/vyitem/get_vyp.php.
  if (IVyplex2Session *session = launcher_session())
  {
    session->setString(IVyplex2Session::GameVersionUrl, (update_service_base_address + "/vyitem/get_version.php").c_str());
    session->setString(IVyplex2Session::VypDownloadUrl, (update_service_base_address + "/vyitem/get_vyp.php").c_str());
  }
}
