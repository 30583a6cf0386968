/*
 * Turns a failed path check into text. vyd_obstacle_of_mode maps a file-type mode to the obstacle
 * it presents, and vyd_path_error_reason phrases the obstacle together with errno.
 * vyd_note_path_error stores the escaped path as the error text and logs the code, errno and
 * reason.
 */
#include "vyplex/downloader/vydPathError.h"

#include "vyplex/base/vyEscapedName.h"
#include "vyplex/base/vyLog.h"

#include <sys/stat.h>

#include <cstring>

VydObstacle vyd_obstacle_of_mode(mode_t mode)
{
  switch (mode & S_IFMT)
  {
  // A regular file is no obstacle. Any type not listed here, such as a character or block device,
  // counts as a device.
  case S_IFREG: return VydObstacle::none;
  case S_IFLNK: return VydObstacle::link;
  case S_IFIFO: return VydObstacle::fifo;
  case S_IFSOCK: return VydObstacle::socket;
  case S_IFDIR: return VydObstacle::folder;
  default: return VydObstacle::device;
  }
}

std::string vyd_path_error_reason(const VydPathError &failure)
{
  std::string what;
  switch (failure.obstacle)
  {
  // none adds no text. folderLink, hardLink, notFolder, sideFolder and wrongSize never come from
  // vyd_obstacle_of_mode; only the caller's failure can carry them.
  case VydObstacle::none: break;
  case VydObstacle::link: what = "a link stands where the game file belongs"; break;
  case VydObstacle::folderLink: what = "a link stands where a folder of the game belongs"; break;
  case VydObstacle::hardLink: what = "a hard link stands where the game file belongs"; break;
  case VydObstacle::fifo: what = "the game file is not a regular file but a FIFO"; break;
  case VydObstacle::socket: what = "the game file is not a regular file but a socket"; break;
  case VydObstacle::device: what = "the game file is not a regular file but a device"; break;
  case VydObstacle::folder: what = "the game file is not a regular file but a folder"; break;
  case VydObstacle::notFolder: what = "a file stands where a folder of the game belongs"; break;
  case VydObstacle::sideFolder: what = "the side folder .vydcopy is not a folder"; break;
  case VydObstacle::wrongSize:
    // For example, size 10 with an expected 12 gives "the game file is 10 bytes, its entry 12
    // bytes".
    what = "the game file is " + std::to_string(failure.size) + " bytes, its entry " + std::to_string(failure.expected) +
           " bytes";
    break;
  }
  // With errno 0 only the obstacle text is returned. Otherwise the strerror text is appended after
  // ": ", or stands alone when there is no obstacle.
  if (failure.error == 0)
    return what;
  const std::string system = std::strerror(failure.error);
  return what.empty() ? system : what + ": " + system;
}

void vyd_note_path_error(int32_t code, const VydPathError &failure, std::string &errorText)
{
  if (failure.empty())
    return;
  const std::string shown = vy_escaped_name(failure.path.str());
  // errorText gets only the escaped path. The reason goes to the log, and only when it is not
  // empty.
  errorText = shown;
  const std::string reason = vyd_path_error_reason(failure);
  if (!reason.empty())
    vy_log("Error %d, errno %d (%s): %s", code, failure.error, reason.c_str(), shown.c_str());
}
