#pragma once
// The one way every part of the BLK store reports a problem:
//  1. a quiet block sends the text to the calling thread's error pipe, or drops it;
//  2. otherwise an installed pipe gets it;
//  3. otherwise the governing fatal switch, when set, ends the program;
//  4. otherwise it becomes one error line with the source position below.
#include <cstddef>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/coreUtil/fmtArg.h"

// Source position that BLK reports carry.
#define BLK_SOURCE_POS "prog/engine2/ioSys/datablk"

// fatal_switch: the switch that governs the message, or null for reports that
// never end the program (the pipe then gets fatal = false).
void blk_report(bool quiet, const bool *fatal_switch, int line, const char *fmt, const FmtArg *args, int count);

// The calling thread's error pipe (null when none is installed).
DataBlock::IErrorReporterPipe *blk_get_error_pipe();

// Name of the loaded file for messages: the map's source name when not empty,
// else "empty" when the map holds no names, else "unknown".
const char *blk_file_label(const DataBlockNM *nm);

// A string page or other BLK storage could not be obtained.
[[noreturn]] void blk_fatal_out_of_memory(size_t size);

// blk_report with the format arguments given directly.
template <typename... A>
inline void blk_reportf(bool quiet, const bool *fatal_switch, int line, const char *fmt, const A &...a)
{
  const FmtArg args[] = {FmtArg(a)..., FmtArg()};
  blk_report(quiet, fatal_switch, line, fmt, args, int(sizeof...(A)));
}
