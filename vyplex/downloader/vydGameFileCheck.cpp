/*
 * Checks game files below a folder opened once, each by fstatat without following links: every
 * folder on the way must be a real folder, and the file a regular file with one link and the
 * expected size. Folders found real are cached across calls.
 */
#include "vyplex/downloader/vydGameFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

VydGameFileCheck::VydGameFileCheck(const VyPath &f) : folder(f)
{
  folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // The failed open's errno is kept, and every later check reports it instead of retrying.
  if (folderFd < 0)
    folderError = errno;
}

VydGameFileCheck::~VydGameFileCheck()
{
  if (folderFd >= 0)
    ::close(folderFd);
}

bool VydGameFileCheck::check(const std::string &relative, int64_t size, VydPathError &failure)
{
  if (folderFd < 0)
  {
    failure.note(folder, folderError);
    return false;
  }
  struct stat st;
  const size_t lastSlash = relative.rfind('/');
  // For "a/b/f" the parent is "a/b"; when it equals lastParent, begin starts at 4 and only "f" is
  // looked at.
  const std::string_view parent(relative.data(), lastSlash == std::string::npos ? 0 : lastSlash);
  // Files come folder by folder: the folders of the one before need no second look.
  size_t begin = parent == lastParent ? parent.size() + (lastSlash == std::string::npos ? 0 : 1) : 0;
  for (;;)
  {
    const size_t slash = relative.find('/', begin);
    const size_t length = (slash == std::string::npos ? relative.size() : slash) - begin;
    if (length == 0 || (length == 1 && relative[begin] == '.') ||
        (length == 2 && relative[begin] == '.' && relative[begin + 1] == '.'))
    {
      // An empty, "." or ".." component is refused with EXDEV, so no path can climb out of the
      // folder.
      failure.note(folder.join(relative), EXDEV);
      return false;
    }
    if (slash == std::string::npos)
      break;
    std::string prefix = relative.substr(0, slash);
    if (!realFolders.count(prefix))
    {
      if (fstatat(folderFd, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      {
        failure.note(folder.join(relative), errno);
        return false;
      }
      if (!S_ISDIR(st.st_mode))
      {
        failure.note(folder.join(prefix), 0, S_ISLNK(st.st_mode) ? VydObstacle::folderLink : VydObstacle::notFolder);
        return false;
      }
      realFolders.insert(std::move(prefix));
    }
    begin = slash + 1;
  }
  // Set only once every folder has passed, so a failed check never lets the next one skip its
  // folders.
  lastParent.assign(parent);
  if (fstatat(folderFd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
  {
    failure.note(folder.join(relative), errno);
    return false;
  }
  if (const VydObstacle kind = vyd_obstacle_of_mode(st.st_mode); kind != VydObstacle::none)
  {
    failure.note(folder.join(relative), 0, kind);
    return false;
  }
  if (st.st_nlink > 1)
  {
    failure.note(folder.join(relative), 0, VydObstacle::hardLink);
    return false;
  }
  if (size >= 0 && int64_t(st.st_size) != size)
  {
    // An earlier note in failure is kept; only a first note records both sizes.
    if (failure.empty())
    {
      failure.note(folder.join(relative), 0, VydObstacle::wrongSize);
      failure.size = int64_t(st.st_size);
      failure.expected = size;
    }
    return false;
  }
  return true;
}
