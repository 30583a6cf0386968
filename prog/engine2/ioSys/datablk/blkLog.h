#pragma once
// Log lines of the BLK store that are written whatever the block's quiet flag and
// error pipe (directives that find nothing to act on, include notices).
#include "prog/engine2/coreUtil/fmtArg.h"
#include "prog/engine2/osApiWrappers/log.h"

template <typename... A>
inline void blk_logf(int level, const char *fmt, const A &...a)
{
  const FmtArg args[] = {FmtArg(a)..., FmtArg()};
  log_message(level, fmt, args, int(sizeof...(A)));
}
