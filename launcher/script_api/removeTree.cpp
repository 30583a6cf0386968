/*
 * Deletes a folder tree on a worker thread, then queues the script's closure for the main thread.
 * removeTree first confines the path to the launcher's own folders, and the routine deletes the
 * resolved folder rather than the given text. Once script shutdown has begun, the routine queues
 * no callback.
 */
#include "launcher/script_api/workerRoutines.h"

#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"

namespace
{
class RmRoutine : public VyBetterThread
{
public:
  RmRoutine(PivonObject *closure, const VyPath &folder) : VyBetterThread("Async remove tree"), closure_(closure), folder_(folder) {}
  ~RmRoutine() override
  {
    // The destructor stops the thread and waits with no time limit before freeing the closure, so
    // the closure is never freed while run can still post it.
    stopEvent.set();
    waitStopped(uint32_t(-1));
    free_script_object(closure_);
  }

protected:
  void run() override
  {
    // Links inside the folder are removed themselves, never followed.
    vy_delete_tree(folder_, true);
    if (!script_shutdown_event.isSet())
      post_script_callback(new ScriptCbOwnerVoid(closure_));
  }

private:
  PivonObject *closure_;
  VyPath folder_;
};
} // namespace

void removeTree(const char *path, PivonObject closure)
{
  // A null or empty path returns without ever calling the closure.
  if (!path || !*path)
    return;
  VyPath folder(path);
  PivonObject *slot = new PivonObject(closure);
  std::string inside = script_folders().resolveInside(folder.str());
  if (inside.empty())
  {
    debug("Path %s is outside the launcher's folders, refused", folder.c_str());
    // The outcome is never reported: the closure is called as after a deletion.
    post_script_callback(new ScriptCbOwnerVoid(slot));
    return;
  }
  script_threads.add(new RmRoutine(slot, VyPath(inside)));
}
