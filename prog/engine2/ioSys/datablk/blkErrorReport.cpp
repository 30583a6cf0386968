/*
 * Routes BLK store reports for the calling thread. A per-thread slot holds the current error pipe,
 * ErrorPipeScope swaps a pipe in for one scope and puts the previous one back, and blk_report
 * formats a message and hands it to that pipe, to a fatal stop or to the error log. The slot
 * number comes from a function-local static, which error_pipe_slot_reserved also triggers during
 * static initialisation.
 */
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/datablk/dataBlockNM.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/threadLocal.h"
#include "prog/engine2/startup/fatalError.h"

// The pipe pointer lives in the engine's per-thread block; the slot is reserved
// during static initialisation (and on first use, should a report come earlier).
static int64_t error_pipe_slot()
{
  // The lambda runs once per process, so every thread uses the same slot number. s starts at -1
  // and is passed to tls_reserve, asking for room for one pointer.
  static const int64_t slot = [] {
    int64_t s = -1;
    tls_reserve(&s, int(sizeof(void *)));
    return s;
  }();
  return slot;
}
static const int64_t error_pipe_slot_reserved = error_pipe_slot();

static DataBlock::IErrorReporterPipe **error_pipe_ref()
{
  // tls_get may give null, as the callers below check; in that case no pipe is read or installed.
  return static_cast<DataBlock::IErrorReporterPipe **>(tls_get(error_pipe_slot()));
}

DataBlock::IErrorReporterPipe *blk_get_error_pipe()
{
  DataBlock::IErrorReporterPipe **ref = error_pipe_ref();
  return ref ? *ref : nullptr;
}

// prevPipe is read before the new pipe goes in, so nested scopes unwind in reverse order back to
// the outer pipe. A null pipe leaves the current one in place, yet the destructor still writes
// prevPipe back.
DataBlock::ErrorPipeScope::ErrorPipeScope(IErrorReporterPipe *pipe) : prevPipe(blk_get_error_pipe())
{
  (void)error_pipe_slot_reserved;
  if (pipe)
    if (IErrorReporterPipe **ref = error_pipe_ref())
      *ref = pipe;
}

DataBlock::ErrorPipeScope::~ErrorPipeScope()
{
  if (IErrorReporterPipe **ref = error_pipe_ref())
    *ref = prevPipe;
}

void blk_report(bool quiet, const bool *fatal_switch, int line, const char *fmt, const FmtArg *args, int count)
{
  // A null switch means the report never ends the program.
  const bool fatal = fatal_switch && *fatal_switch;
  DataBlock::IErrorReporterPipe *pipe = blk_get_error_pipe();
  // A quiet report with no pipe is dropped before any formatting work is done.
  if (quiet && !pipe)
    return;

  String msg;
  msg.format(0, fmt, args, count);
  if (pipe)
  {
    // A pipe takes the report over entirely: neither fatal_at nor the log is reached, even when
    // fatal is true.
    pipe->report(msg.str(), fatal);
    return;
  }
  const FmtArg text[] = {FmtArg(msg.str())};
  // The formatted text goes through "%s", so a '%' inside the message is not read as a conversion.
  if (fatal)
    fatal_at(BLK_SOURCE_POS, line, true, "%s", text, 1);
  log_set_context(BLK_SOURCE_POS, line, 0, true);
  log_message(LOGLEVEL_ERR, "%s", text, 1);
}

const char *blk_file_label(const DataBlockNM *nm)
{
  if (!nm)
    return "unknown";
  const char *src = nm->getSrcName();
  if (src && *src)
    return src;
  // A map with a source name wins. Otherwise a map without any names is labelled "empty", and one
  // that has names but no source name is labelled "unknown".
  return nm->nameCount() == 0 ? "empty" : "unknown";
}

void blk_fatal_out_of_memory(size_t size)
{
  const FmtArg args[] = {FmtArg(uint64_t(size))};
  fatal_at(BLK_SOURCE_POS, __LINE__, true, "Not enough memory to alloc %llu bytes", args, 1);
}
