// Loads arbitrary bytes as a BLK stream (any form the head selects). A load either
// succeeds or fails with a report; it never reads outside the input or allocates
// far beyond it. A tree that loads is written in the binary form and must read
// back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/coreUtil/engineString.h"

namespace
{
struct DropReports : DataBlock::IErrorReporterPipe
{
  void report(const char *, bool) override {}
};

// Includes never reach the disk: every include names a file that does not exist.
struct NoIncludes : DataBlock::IIncludeFileResolver
{
  bool resolve(String &name) override
  {
    name = String("/nonexistent/fuzz-include.blk");
    return true;
  }
};

bool setup()
{
  blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
  static NoIncludes resolver;
  datablock_set_include_resolver(&resolver);
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static const bool ready = setup();
  (void)ready;
  if (size > (1u << 20))
    return 0;
  DropReports pipe;
  DataBlock::ErrorPipeScope scope(&pipe);

  DataBlock blk;
  InPlaceMemLoadCB cb(data, int(size));
  if (!blk.loadFromStream(cb, "fuzz", 128))
    return 0;

  for (bool le : {true, false})
  {
    DynamicMemGeneralSaveCB out(default_allocator);
    blk.saveToBinaryStream(out, le);
    InPlaceMemLoadCB back_cb(out.data(), out.size());
    DataBlock back;
    if (!back.loadFromStream(back_cb, "again", 128) || !back.equals(blk))
      abort();
  }
  return 0;
}
