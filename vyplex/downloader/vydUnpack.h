// Installing one member of a zip pack as a file of the game.
//
// The member is read in 1 MB chunks and compared with the installed file as it goes;
// an identical file is never rewritten (at most its time is corrected). A different or
// missing file is written through a temporary file beside it, which then replaces it;
// the old file moves to ".obsolete". No buffer is sized by the member's declared size.
#pragma once

#include "vyplex/base/vyPath.h"

#include <zip.h>

#include <cstdint>

class VyEvent;

// member: the open archive member; obsoleteOwner: the folder whose ".obsolete" receives
// a replaced file; size and mtime: from the member's stat record (mtime 0: no time).
// True when the target holds the member's bytes afterwards.
bool vyd_unpack_member(zip_file_t *member, const VyPath &obsoleteOwner, const VyPath &target, int64_t size,
  int64_t mtime, bool executable, VyEvent *stop);

// Size of the chunks read and compared.
constexpr size_t kVydUnpackChunk = 1048576;
