/*
 * Replaces a project's manifest in steps that keep a file at the manifest path throughout. install
 * writes the new bytes under a temporary name, gives the current manifest a second name, renames
 * the new file over it, and only then moves the second name to "_old". restore undoes a successful
 * install using installed_ and hadCurrent_, which install sets. Each failed step removes its
 * temporaries.
 */
#include "launcher/script_api/vypFileSwap.h"

#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <cstdio>
#include <unistd.h>

namespace
{
// A second name for the file's content under a free temporary name beside it: a hard link, or a
// copy where links are not possible. Empty on failure.
VyPath keep_copy(const VyPath &file, const char *what)
{
  // The what suffix passed through vy_unique_name keeps the temporary from clashing with an
  // existing file. A partly written copy is deleted before returning empty.
  const VyPath temp = vy_unique_name(VyPath(file.str() + what));
  if (link(file.c_str(), temp.c_str()) == 0)
    return temp;
  if (vy_copy_file(file, temp, false))
    return temp;
  if (vy_exists(temp))
    vy_delete_file(temp);
  return VyPath();
}

void drop(const VyPath &temp)
{
  if (!temp.empty() && vy_exists(temp))
    vy_delete_file(temp);
}
} // namespace

VypFileSwap::VypFileSwap(const VyPath &manifest) : manifest_(manifest), old_(vyd_old_manifest_path(manifest)) {}

bool VypFileSwap::hasCurrent() const { return vy_exists(manifest_); }

VypFileSwap::Result VypFileSwap::install(const std::vector<uint8_t> &bytes)
{
  // Cleared first, so after a failed install restore does nothing and reports success.
  installed_ = false;
  hadCurrent_ = hasCurrent();
  if (!hadCurrent_)
  {
    // A stale "_old" of an earlier install must not pass for the previous manifest.
    if (vy_exists(old_))
    {
      if (!vy_delete_file(old_))
      {
        debug("Couldn't remove file %s", old_.c_str());
        return OLD_FAILED;
      }
      debug("File %s has been removed", old_.c_str());
    }
    debug("No previous .vyp file found, so it is clean install");
  }

  const VyPath temp = vy_unique_name(VyPath(manifest_.str() + ".new"));
  if (!vy_create_folders(manifest_.getParent()) || !vy_write_file(temp, bytes))
  {
    drop(temp);
    debug("Couldn't save file %s", manifest_.c_str());
    return WRITE_FAILED;
  }
  VyPath previous;
  // The current manifest is linked or copied rather than moved, so the manifest path never lacks a
  // file if the next rename fails.
  if (hadCurrent_ && (previous = keep_copy(manifest_, ".prev")).empty())
  {
    drop(temp);
    debug("Couldn't rename file %s to %s", manifest_.c_str(), old_.c_str());
    return OLD_FAILED;
  }
  if (std::rename(temp.c_str(), manifest_.c_str()) != 0)
  {
    drop(temp);
    drop(previous);
    debug("Couldn't save file %s", manifest_.c_str());
    return WRITE_FAILED;
  }
  debug("New .vyp file has been saved into %s", manifest_.c_str());
  if (hadCurrent_)
  {
    // Only now does "_old" change, taking the previous manifest in place of any earlier one.
    if (std::rename(previous.c_str(), old_.c_str()) != 0)
    {
      debug("Couldn't rename file %s to %s", manifest_.c_str(), old_.c_str());
      // The previous manifest goes back: nothing of this install stays.
      if (std::rename(previous.c_str(), manifest_.c_str()) != 0)
        drop(previous);
      return OLD_FAILED;
    }
    debug("File %s has been renamed to %s", manifest_.c_str(), old_.c_str());
  }
  installed_ = true;
  return INSTALLED;
}

bool VypFileSwap::restore()
{
  if (!installed_)
    return true;
  installed_ = false;
  if (!hadCurrent_)
    return vy_delete_file(manifest_);
  // Restores from a copy of "_old", so "_old" itself keeps the previous manifest after the rename.
  const VyPath previous = keep_copy(old_, ".prev");
  if (previous.empty() || std::rename(previous.c_str(), manifest_.c_str()) != 0)
  {
    drop(previous);
    debug("Couldn't rename file %s to %s", old_.c_str(), manifest_.c_str());
    return false;
  }
  debug("File %s has been renamed to %s", old_.c_str(), manifest_.c_str());
  return true;
}
