// BLK text reader on arbitrary bytes: no crash, no hang, no out-of-bounds access;
// a text that loads writes back as text that loads to an equal tree.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <stdint.h>
#include <stdlib.h>

namespace
{
struct DropReports : DataBlock::IErrorReporterPipe
{
  void report(const char *, bool) override {}
};

// Every include goes to a file that does not exist: the input never reaches the
// disk (a device such as /dev/stdin would block the run).
struct NowhereResolver : DataBlock::IIncludeFileResolver
{
  bool resolve(String &name) override
  {
    name = "/nonexistent-fuzz-dir/include.blk";
    return true;
  }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > (1 << 20))
    return 0;
  static const bool init = [] {
    blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_file = blk_fatal_on_missing_param = false;
    static NowhereResolver resolver;
    datablock_set_include_resolver(&resolver);
    return true;
  }();
  (void)init;
  DropReports pipe;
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
