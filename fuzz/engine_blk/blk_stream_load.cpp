// Loads arbitrary bytes as a BLK stream (any form the head selects). A load either
// succeeds or fails with a report; it never reads outside the input or allocates
// far beyond it. A tree that loads is written in the binary form and must read
// back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/engine_blk/blk_fuzz_set_up.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  blk_fuzz_set_up_without_includes();
  if (size > (1u << 20))
    return 0;
  BlkFuzzDropReports pipe;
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
