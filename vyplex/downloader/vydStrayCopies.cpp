#include "vyplex/downloader/vydStrayCopies.h"

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydTreeWalk.h"

#include <sys/stat.h>

bool vyd_is_stray_copy_name(std::string_view name)
{
  static constexpr std::string_view kMark = ".vydcopy.";
  const size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0 || at + kMark.size() == name.size())
    return false;
  for (char c : name.substr(at + kMark.size()))
    if (c < '0' || c > '9')
      return false;
  return true;
}

bool vyd_remove_stray_copies(const VyPath &folder, const timespec &before, VyEvent *stop)
{
  VyPathSet files;
  if (!vyd_list_tree(folder, true, &files, nullptr, stop))
    return !(stop && stop->isSet());
  for (const VyPath &file : files)
  {
    if (stop && stop->isSet())
      return false;
    if (!vyd_is_stray_copy_name(file.getName().str()))
      continue;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    const bool older = st.st_ctim.tv_sec < before.tv_sec ||
                       (st.st_ctim.tv_sec == before.tv_sec && st.st_ctim.tv_nsec < before.tv_nsec);
    if (!older)
      continue;
    if (vy_delete_file(file))
      vy_log("Stray copy %s removed", file.c_str());
  }
  return true;
}
