// VydPathError: the first path a file operation failed on, the system's reason (errno; 0
// when the refusal is the check's own, not the system's) and, when the downloader knows it,
// what stands in the way (a link where the game file belongs, a FIFO, the side folder that
// is no folder, a file of another size). It names the path of an access or disk error in
// the project's error text and says why in the log.
//
// vyd_note_path_error is the one place such a failure becomes text: every message that
// shows its path shows it escaped (vyEscapedName.h), once.
#pragma once

#include "vyplex/base/vyPath.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

// What stands where a game file or a folder on its way belongs.
enum class VydObstacle : uint8_t
{
  none,
  // A symbolic link in the file's place, or in the place of a folder on its way.
  link,
  folderLink,
  // The file has another name (a hard link, perhaps to a file outside the game folder).
  hardLink,
  // Something that is no regular file in the file's place.
  fifo,
  socket,
  device,
  folder,
  // Something that is no folder where a folder on the file's way belongs.
  notFolder,
  // The side folder ".vydcopy", where copies are made, is no folder.
  sideFolder,
  // A regular file of another size than its entry (VydPathError::size, ::expected).
  wrongSize,
};

struct VydPathError
{
  VyPath path;
  int error = 0;
  VydObstacle obstacle = VydObstacle::none;
  // For wrongSize: the size found and the entry's.
  int64_t size = -1;
  int64_t expected = -1;

  // Keeps the first failure only: the one that stopped the work.
  void note(const VyPath &failed, int reason, VydObstacle what = VydObstacle::none)
  {
    if (path.empty())
    {
      path = failed;
      error = reason;
      obstacle = what;
    }
  }
  bool empty() const { return path.empty(); }
  void clear() { *this = VydPathError(); }
};

// What a file of this mode is where a regular file belongs: none for a regular file.
VydObstacle vyd_obstacle_of_mode(mode_t mode);

// Why the failure happened, in one line: what stands in the way, then the system's reason
// ("a link stands where the game file belongs: Too many levels of symbolic links"); either
// alone when the other is not known, empty when neither is.
std::string vyd_path_error_reason(const VydPathError &failure);

// The project's error text of the failure (its path, escaped) into `errorText`, and the log
// line "Error %d, errno %d (%s): %s" with the error code, the errno, the reason and the
// escaped path when a reason is known. The reason never holds a closing parenthesis, so
// that a reader of the log finds where it ends.
void vyd_note_path_error(int32_t code, const VydPathError &failure, std::string &errorText);
