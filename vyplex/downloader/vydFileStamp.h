// VydFileStamp: what stat tells of a file, to decide whether a record parsed from it
// earlier still is that file's content without reading the file again.
//
// Size and modification time (whole seconds) alone miss a file rewritten to the same
// size within the same second, and a modification time can be set back at will. The
// stamp also keeps the status change time, which every write, rename and time setting
// moves and nothing sets back, with the file's device and inode. File times come from
// the kernel's coarse clock, so a change made within about a second of the stat can
// leave even the change time as it was: a stamp is only conclusive once its file's last
// change lies clearly before the moment it was taken (settled); until then the content
// must be compared.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>

struct VydFileStamp
{
  int64_t size = -1;     // -1 when the file is missing
  int64_t mtime = 0;     // seconds; 0 when missing
  int64_t changeNs = 0;  // status change time, nanoseconds
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t takenAt = 0;   // wall clock, seconds, just before the stat

  static VydFileStamp of(const VyPath &path);

  // Every stat field equal: the same file, unchanged as far as stat can tell.
  bool sameFile(const VydFileStamp &other) const;
  // A change made after the stamp was taken moves the change time to at least
  // takenAt - 1 (the file clock lags the wall clock by less than a second); a file last
  // changed before that cannot be changed again without the change time moving.
  bool settled() const;
};
