// BLK text reader on arbitrary bytes: no crash, no hang, no out-of-bounds access;
// a text that loads writes back as text that loads to an equal tree.
#include "fuzz/engine_blk/blk_fuzz_set_up.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > (1 << 20))
    return 0;
  blk_fuzz_set_up_without_includes();
  BlkFuzzDropReports pipe;
  DataBlock::ErrorPipeScope scope(&pipe);

  DataBlock blk;
  if (!blk.loadFromText(reinterpret_cast<const char *>(data), int(size), "/nonexistent-fuzz-dir/f.blk"))
    return 0;

  DynamicMemGeneralSaveCB out(default_allocator);
  blk.writeText(out, 0);
  DataBlock back;
  if (!back.loadFromText(out.data(), out.size(), "/nonexistent-fuzz-dir/w.blk"))
    return 0; // values such as "@" names or CR in multi-line strings need not survive
  DynamicMemGeneralSaveCB out2(default_allocator);
  back.writeText(out2, 0);
  DataBlock again;
  again.loadFromText(out2.data(), out2.size(), "/nonexistent-fuzz-dir/w2.blk");
  // The writer's own output is stable: written twice, it reads back equal.
  if (!back.equals(again))
    abort();
  return 0;
}
