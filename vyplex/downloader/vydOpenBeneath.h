// Opening a file below a folder without following a symbolic link on the way or at the
// end, so that what is written to a game file lands in the game folder whatever links
// appear in it meanwhile. The folder is given as an open descriptor: a folder renamed or
// replaced after it was opened does not move the writes either.
#pragma once

#include <string>
#include <sys/types.h>

// Opens `relative` (components separated by '/', not absolute, no empty, "." or ".."
// component) below the folder open as `folderFd`, with `flags` (O_CLOEXEC and O_NOFOLLOW
// are added) and `mode` for a file it creates. With makeFolders, missing folders on the way
// are created. Uses openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has
// it, else vyd_open_beneath_by_components. The descriptor, or -errno: ELOOP for a link on
// the way or at the end, ENOTDIR for a file where a folder belongs, EXDEV for a path that
// would leave the folder.
int vyd_open_beneath(int folderFd, const std::string &relative, int flags, mode_t mode, bool makeFolders = false);

// The same, one component at a time: each folder opened with openat and O_NOFOLLOW from
// the one before it, the last component opened with O_NOFOLLOW. The kernels without openat2
// (before 5.6) take this way.
int vyd_open_beneath_by_components(int folderFd, const std::string &relative, int flags, mode_t mode, bool makeFolders = false);

// Opens `relative` below the folder for reading (O_RDONLY | O_NONBLOCK, as above) and keeps
// it only when it is a regular file (vy_keep_if_regular): a FIFO, socket or device where a
// game file belongs is never waited on or read. The descriptor, kVyNotRegularFile or -errno.
int vyd_open_regular_beneath(int folderFd, const std::string &relative);

// The folder holding the last component of `relative`, opened the same way (O_PATH |
// O_DIRECTORY) for unlinkat, renameat and fstatat on `name`, the last component. The
// descriptor (the caller closes it), or -errno.
int vyd_open_parent_beneath(int folderFd, const std::string &relative, std::string &name, bool makeFolders = false);
