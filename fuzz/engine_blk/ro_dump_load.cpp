// Read-only dump images from arbitrary bytes: the loader either refuses an image or leaves one
// whose every node, param, name and value can be read and copied into a DataBlock. The first
// byte picks the form: bit 0 a 32-bit size read from the stream before the image (else the
// size is the rest of the input), bit 1 a stream that does not tell its length.
#include "fuzz/engine_blk/blk_fuzz_set_up.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/roDataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <stdint.h>
#include <string.h>

namespace
{
struct UnsizedLoadCB final : InPlaceMemLoadCB
{
  using InPlaceMemLoadCB::InPlaceMemLoadCB;
  int64_t getTargetDataSize() override { return -1; }
};
} // namespace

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
  static const bool quiet = (blk_fuzz_fatal_off(), true);
  (void)quiet;
  if (size < 1)
    return 0;
  const bool prefixed = data[0] & 1, unsized = data[0] & 2;
  InPlaceMemLoadCB sized_cb(data + 1, int(size - 1));
  UnsizedLoadCB unsized_cb(data + 1, int(size - 1));
  IGenLoad &cb = unsized ? static_cast<IGenLoad &>(unsized_cb) : sized_cb;
  RoDump::Node *root = nullptr;
  try
  {
    root = RoDump::load(cb, prefixed ? -1 : int(size - 1));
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
