// Listing a game folder's tree without ever following a symbolic link.
//
// The walk finds what a "*" search finds (names starting with '.' are left out, so the
// ".obsolete" folder and hidden files are never listed), but it enters folders only
// through openat with O_NOFOLLOW and lists neither links nor what they point to: an
// action that deletes what it listed cannot reach outside the folder through a link.
#pragma once

#include "vyplex/base/vyFileSystem.h"

class VyEvent;

// Regular files go to files, real folders to folders (either may be null); full paths.
// The folder itself may be a link; nothing below it is followed.
// False when the folder cannot be opened or the stop event was set.
bool vyd_list_tree(const VyPath &folder, bool recursive, VyPathSet *files, VyPathSet *folders,
  VyEvent *stop = nullptr);
