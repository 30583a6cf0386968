/*
 * Lists a folder tree through directory descriptors. vyd_list_tree opens the top folder, possibly
 * through a link. list_open_folder reads each folder fully, then opens its subfolders with openat
 * relative to it, so no path below the top is resolved by name.
 */
#include "vyplex/downloader/vydTreeWalk.h"

#include "vyplex/base/vyEvent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
bool list_open_folder(int fd, const VyPath &folder, bool recursive, VyPathSet *files, VyPathSet *folders,
  VyEvent *stop)
{
  // fdopendir takes over fd, which closedir later closes; only when fdopendir fails is fd closed
  // here.
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    return false;
  }
  std::vector<std::string> subfolders;
  while (dirent *e = readdir(dir))
  {
    if (e->d_name[0] == '.')
      continue;
    unsigned char type = e->d_type;
    // When the file system reports no type, fstatat without following links decides; anything
    // neither folder nor regular file is treated as a link and skipped.
    if (type == DT_UNKNOWN)
    {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_REG)
    {
      if (files)
        files->insert(folder.join(e->d_name));
    }
    else if (type == DT_DIR)
      subfolders.emplace_back(e->d_name);
  }
  bool ok = true;
  for (const std::string &name : subfolders)
  {
    VyPath path = folder.join(name);
    if (folders)
      folders->insert(path);
    if (!recursive)
      continue;
    if (stop && stop->isSet())
    {
      ok = false;
      break;
    }
    int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A subfolder that cannot be opened or read is skipped; only a set stop event ends the walk
    // with false.
    if (sub >= 0 && !list_open_folder(sub, path, true, files, folders, stop) && stop && stop->isSet())
    {
      ok = false;
      break;
    }
  }
  closedir(dir);
  return ok;
}
} // namespace

bool vyd_list_tree(const VyPath &folder, bool recursive, VyPathSet *files, VyPathSet *folders, VyEvent *stop)
{
  // The folder itself may be reached through a link (a game folder kept on another
  // volume); nothing below it is.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  return list_open_folder(fd, folder, recursive, files, folders, stop);
}
