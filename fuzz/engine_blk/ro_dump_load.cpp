// Read-only dump images from arbitrary bytes: the loader either refuses an image or leaves one
// whose every node, param, name and value can be read and copied into a DataBlock.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/roDataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <stdint.h>
#include <string.h>

static void walk(const RoDump::Node &n)
{
  for (int64_t i = 0; i < n.paramCount; i++)
  {
    const RoDump::Param &p = n.params[i];
    const char *name = RoDump::getName(n, p.nameId);
    if (name)
      (void)RoDump::getNameId(n, name);
    (void)RoDump::findParam(n, p.nameId, int(i));
  }
  for (int64_t i = 0; i < n.blockCount; i++)
  {
    (void)RoDump::getBlockByNameId(n, n.blocks[i].nameId, int(i));
    walk(n.blocks[i]);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  static bool quiet = [] {
    blk_fatal_on_missing_file = blk_fatal_on_load_error = blk_fatal_on_type_error = blk_fatal_on_missing_param = false;
    return true;
  }();
  (void)quiet;
  InPlaceMemLoadCB cb(data, int(size));
  RoDump::Node *root = nullptr;
  try
  {
    root = RoDump::load(cb, int(size));
  }
  catch (const IGenLoad::LoadException &)
  {
    return 0;
  }
  if (!root)
    return 0;
  walk(*root);
  DataBlock copy;
  copy.setFromRoDump(*root);
  default_allocator->free(root);
  return 0;
}
