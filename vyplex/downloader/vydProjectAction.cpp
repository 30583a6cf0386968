/*
 * Runs a project's actions. The Action base loads the manifest and marks which of its files the
 * action covers, either by the pack and tag selection or, in changed-files-only mode, by comparing
 * hashes with the previous manifest; it also unpacks archives through the launcher's destination
 * hook. ActionManager is the project's worker thread: queue and cancel, called from other threads,
 * swap the waiting action and set the running one's stop event under the mutex, while run takes
 * the waiting action and runs it outside the lock. The other manager calls forward to the running
 * action, if any, under the same mutex.
 */
#include "vyplex/downloader/vydProjectAction.h"

#include "vyplex/base/vyEscapedName.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydZipWalk.h"

#include <map>

// ---- action base -----------------------------------------------------------------

VydProject::Action::Action(VydProject *p, const std::string &n) : project(p), name(n) {}

VydProject::Action::~Action() { vy_log("%s destructor", name.c_str()); }

bool VydProject::Action::init()
{
  // The stop event lets a queue or cancel cut a long manifest read short; run then tells such a
  // stop from a bad manifest by checking the event.
  if (!project->loadManifest(true, &stopEvent))
    return false;
  return selectFiles();
}

void VydProject::Action::stopped()
{
  vy_log("Action \"%s\" stopped", name.c_str());
  project->onTerminated();
}

bool VydProject::Action::selectFiles()
{
  const auto &files = project->manifest.files;
  // One flag per manifest file, in manifest order; 1 means the action handles that file.
  selected.assign(files.size(), 0);
  if (project->changedFilesOnly)
  {
    // A missing or unreadable previous manifest fails the selection, and so init, which run
    // reports as a manifest error unless the action was stopped.
    if (!selectChangedFiles(selected, nullptr) || stopEvent.isSet())
      return false;
    // Skipped files are logged once per project; the flag stays set until enableStrictTags clears
    // it.
    if (!project->skippedFilesLogged)
      for (size_t i = 0; i < files.size(); ++i)
        if (!selected[i])
          vy_log("Skipped file %s", files[i].path.c_str());
    project->skippedFilesLogged = true;
    return true;
  }
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (project->isFileSelected(files[i]))
      selected[i] = 1;
    else if (!project->skippedFilesLogged)
      vy_log("Skipped file %s", files[i].path.c_str());
  }
  project->skippedFilesLogged = true;
  return true;
}

bool VydProject::Action::selectChangedFiles(std::vector<uint8_t> &flags, VypManifest *previous)
{
  const auto &files = project->manifest.files;
  flags.assign(files.size(), 0);
  VypManifest temporary;
  // With no record asked for, the previous manifest goes into a temporary that is dropped on
  // return.
  VypManifest &old = previous ? *previous : temporary;
  if (!loadPreviousManifest(old) || stopEvent.isSet())
    return false;
  // Keyed by path without regard to case, so two selected files whose paths differ only in case
  // share one entry, which holds the later index.
  std::map<VyPath, size_t, VyPathLessNoCase> current;
  for (size_t i = 0; i < files.size(); ++i)
    if (project->isFileSelected(files[i]))
      current[files[i].path] = i;
  if (stopEvent.isSet())
    return false;
  // Example: current a.dat hash H1 and b.dat H2, previous a.dat H1 and b.dat H3; a.dat is erased
  // as unchanged and only b.dat is flagged. A file absent from the previous manifest also stays
  // flagged; files the selection excludes are never flagged.
  for (const auto &e : old.files)
  {
    auto it = current.find(e.path);
    if (it != current.end() && files[it->second].hash == e.hash)
      current.erase(it);
  }
  for (const auto &[path, index] : current)
    flags[index] = 1;
  return true;
}

bool VydProject::Action::loadPreviousManifest(VypManifest &record)
{
  // A previous path set by the launcher wins over the one derived from the current .vyp path.
  VyPath path = project->previousVypPath.empty() ? vyd_old_manifest_path(project->vypPath) : VyPath(project->previousVypPath);
  if (!vy_exists(path))
  {
    vy_log("File %s doesn't exist", path.c_str());
    return false;
  }
  if (stopEvent.isSet())
    return false;
  if (!VypManifest::load(path, record, 0, nullptr, [this] { return stopEvent.isSet(); }))
  {
    vy_log("Couldn't load %s", path.c_str());
    return false;
  }
  return true;
}

bool VydProject::Action::unpackArchive(const VyPath &archive, int32_t unpackType)
{
  if (stopEvent.isSet())
    return false;
  // Cleared so that the text names only the entry that failed in this walk.
  project->errorText.clear();
  VyPath failed;
  bool stoppedHere = false;
  bool ok = vyd_walk_zip_file(archive, &stopEvent,
    [&](zip_file_t *entry, const VyPath &destination, const zip_stat_t &st) {
      VyPath target = destination;
      if (stopEvent.isSet())
      {
        stoppedHere = true;
        return false;
      }
      // The name handed to the launcher is the destination relative to the archive's folder.
      const std::string entryName = destination.relativeTo(archive.getParent()).str();
      if (IVyplex2String *other = project->unpackFile(destination, entryName, unpackType, &stopEvent))
      {
        vy_log("%s translated to %s", destination.c_str(), other->get());
        target = VyPath(other->get());
        other->release();
      }
      // Checked again because the poll variant's unpackFile can wait for the launcher until the
      // stop event is set.
      if (stopEvent.isSet())
      {
        stoppedHere = true;
        return false;
      }
      return unpackEntry(entry, target, st, unpackType);
    },
    &failed);
  // A stop is an end, not an error, so only a real failure with a known path appends its escaped
  // name, on its own line.
  if (!ok && !stoppedHere && !failed.empty())
    project->errorText += "\n" + vy_escaped_name(failed.str());
  return ok;
}

// ---- action manager --------------------------------------------------------------

namespace
{
std::string manager_name(const std::string &project)
{
  return project + " action manager";
}
} // namespace

VydProject::ActionManager::ActionManager(VydProject *p, const std::string &projectName)
  : VyBetterThread(manager_name(projectName).c_str()), project(p)
{
}

VydProject::ActionManager::~ActionManager()
{
  // Only the manager's own stop event is set and the wait has no limit, so an action still running
  // is waited out unless its stop event was set earlier.
  stopEvent.set();
  waitStopped(uint32_t(-1));
  // After the join no other thread touches the slots; current is normally already null because run
  // deletes each action it finishes.
  delete pending;
  delete current;
}

void VydProject::ActionManager::run()
{
  VyEvent *events[] = {&stopEvent, &wakeEvent};
  for (;;)
  {
    vy_wait_any(events, 2, uint32_t(-1));
    if (stopEvent.isSet())
      break;
    // Reset before taking the pending action: a queue that lands after this sets the event again,
    // so its action is picked up on the next pass instead of being lost.
    wakeEvent.reset();
    takePending();
    Action *action;
    {
      VyMutexLock lock(mutex);
      action = current;
    }
    // Nothing to run when the pending action was cancelled after it woke the thread.
    if (!action)
      continue;
    // The action runs without the lock, so queue, cancel and the forwarding calls can reach it
    // meanwhile.
    if (action->init())
    {
      action->run();
      vy_log("Delete complete action \"%s\"", action->name.c_str());
    }
    else if (action->stopEvent.isSet())
    {
      // Stopped while it read the manifest: an end, not a manifest error.
      action->stopped();
      vy_log("Delete stopped action \"%s\"", action->name.c_str());
    }
    else
    {
      project->setError(VY2_ERROR_VYP);
      vy_log("Delete uninited action \"%s\"", action->name.c_str());
    }
    // Deleted under the lock, so forwarding calls and holders of the mutex using queryType's
    // pointer never see a freed action.
    VyMutexLock lock(mutex);
    delete current;
    current = nullptr;
  }
}

void VydProject::ActionManager::takePending()
{
  VyMutexLock lock(mutex);
  if (!pending)
    return;
  vy_log("Going to action \"%s\"", pending->name.c_str());
  current = pending;
  pending = nullptr;
}

void VydProject::ActionManager::cancelPending()
{
  // Callers hold mutex.
  if (!pending)
    return;
  vy_log("Pending action \"%s\" cancelled before run", pending->name.c_str());
  delete pending;
  pending = nullptr;
}

// Example: with A running and B waiting, queueing C deletes B, sets A's stop event and wakes the
// thread, which runs C once A returns.
void VydProject::ActionManager::queue(Action *action)
{
  VyMutexLock lock(mutex);
  cancelPending();
  pending = action;
  if (current)
    current->stopEvent.set();
  wakeEvent.set();
}

void VydProject::ActionManager::cancel()
{
  VyMutexLock lock(mutex);
  cancelPending();
  if (current)
    current->stopEvent.set();
}

void VydProject::ActionManager::addPeer(const Action::Peers &peers)
{
  VyMutexLock lock(mutex);
  if (current)
    current->addPeer(peers);
}

void VydProject::ActionManager::pause()
{
  VyMutexLock lock(mutex);
  if (current)
    current->pause();
}

void VydProject::ActionManager::resume()
{
  VyMutexLock lock(mutex);
  if (current)
    current->resume();
}

bool VydProject::ActionManager::isPaused()
{
  VyMutexLock lock(mutex);
  return current && current->isPaused();
}

void VydProject::ActionManager::setPackPriority(const std::string &pack, int32_t priority)
{
  VyMutexLock lock(mutex);
  if (current)
    current->setPackPriority(pack, priority);
}

void *VydProject::ActionManager::queryType(int32_t id)
{
  VyMutexLock lock(mutex);
  // The pointer refers into the running action and stays valid only while mutex is held, since run
  // deletes the action under it.
  return current ? current->queryType(id) : nullptr;
}
