/*
 * Runs zipFolder's packing on a ZipThread owned by script_threads. zipFolder checks the arguments
 * on the main thread, keeps the closure in a heap slot and maps both paths inside the launcher's
 * folders. The thread then packs the files and posts the result as a ScriptCbOwnerBool. The
 * thread's destructor signals stop, waits for run to end and then releases the closure slot.
 */
#include "launcher/script_api/workerRoutines.h"

#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"

#include <unistd.h>
#include <zip.h>

namespace
{
class ZipThread : public VyBetterThread
{
public:
  ZipThread(PivonObject *closure, const VyPath &folder, const VyPath &archive)
    : VyBetterThread(archive.getName().c_str()), closure_(closure), folder_(folder), archive_(archive)
  {}
  ~ZipThread() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
    free_script_object(closure_);
  }

protected:
  void run() override
  {
    if (stopEvent.isSet())
      return;
    bool result = pack();
    // Nothing is posted once stop is set or scripts shut down, so the closure is then never
    // called.
    if (!stopEvent.isSet() && !script_shutdown_event.isSet())
      post_script_callback(new ScriptCbOwnerBool(closure_, result));
  }

  bool pack()
  {
    // An empty folder yields false without creating or truncating the archive.
    VyPathSet files = vy_find_files(folder_, "*", true);
    if (files.empty())
    {
      debug("No files found in %s, nothing to zip", folder_.c_str());
      return false;
    }
    if (stopEvent.isSet())
      return false;
    int err = 0;
    // ZIP_TRUNCATE makes an existing archive start empty rather than gain entries.
    zip_t *za = zip_open(archive_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
    {
      debug("Couldn't open %s, error %d", archive_.c_str(), err);
      return false;
    }
    const std::string archiveName = archive_.getName().str();
    const std::string root = folder_.str();
    bool allIn = true;
    for (const VyPath &file : files)
    {
      // Only files that really lie in the folder: a link leading out of it is left out.
      if (!ScriptFolders::within(root, ScriptFolders::resolve(file.str())))
      {
        debug("Couldn't zip %s", file.c_str());
        allIn = false;
        continue;
      }
      zip_source_t *src = zip_source_file(za, file.c_str(), 0, -1);
      if (!src)
      {
        debug("Couldn't open file %s, error %d", file.c_str(), zip_error_code_zip(zip_get_error(za)));
        allIn = false;
        continue;
      }
      // Entry names are relative to the folder, so "<folder>/a/b.txt" is stored as "a/b.txt".
      const std::string name = file.relativeTo(folder_).str();
      zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
      if (index < 0)
      {
        // A failed add leaves the source with the caller, so it is freed here.
        zip_source_free(src);
        debug("Couldn't zip %s", file.c_str());
        allIn = false;
        continue;
      }
      debug("%s added to %s #%lld", name.c_str(), archiveName.c_str(), (long long)index);
    }
    if (zip_close(za) != 0)
    {
      debug("Couldn't write %s, error %d", archive_.c_str(), zip_error_code_zip(zip_get_error(za)));
      zip_discard(za);
      allIn = false;
    }
    // Any skipped file removes the whole archive, even when zip_close wrote it.
    if (!allIn)
      // No partial archive is left behind for a failure.
      unlink(archive_.c_str());
    return allIn;
  }

private:
  PivonObject *closure_;
  VyPath folder_;
  VyPath archive_;
};
} // namespace

void zipFolder(const char *folder, const char *archive, PivonObject closure)
{
  if (!folder || !*folder || !archive || !*archive || closure.isNullValue())
    return;
  VyPath from(folder), to(archive);
  // A missing folder, like an empty argument, returns before any callback is queued, so the
  // closure is not called.
  if (!vy_exists(from))
  {
    debug("Folder %s doesn't exist, nothing to zip", from.c_str());
    return;
  }
  PivonObject *slot = new PivonObject(closure);
  std::string insideFrom = script_folders().resolveInside(from.str());
  std::string insideTo = script_folders().resolveInside(to.str());
  if (insideFrom.empty() || insideTo.empty())
  {
    debug("Path %s is outside the launcher's folders, refused", (insideFrom.empty() ? from : to).c_str());
    // A path outside the launcher's folders still answers the script, with false, through the
    // callback queue.
    post_script_callback(new ScriptCbOwnerBool(slot, false));
    return;
  }
  script_threads.add(new ZipThread(slot, VyPath(insideFrom), VyPath(insideTo)));
}
