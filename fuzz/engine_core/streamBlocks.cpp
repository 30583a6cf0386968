// Reads arbitrary bytes as nested stream blocks, the way loaders walk block-structured data:
// headers must never let a reader step outside the data.
#include <cstddef>
#include <cstdint>

#include "prog/engine2/ioSys/memStreams.h"

namespace
{
void walk(IGenLoad &crd, int depth)
{
  while (crd.getBlockLevel() == 0 || crd.getBlockRest() >= 4)
  {
    unsigned flags = 0;
    int len = crd.beginBlock(&flags);
    if (depth < 16 && len >= 4 && (flags & 1))
      walk(crd, depth + 1);
    else if (len > 0)
    {
      uint8_t buf[64];
      crd.read(buf, len < int(sizeof(buf)) ? len : int(sizeof(buf)));
    }
    crd.endBlock();
    if (crd.getBlockLevel() == 0 && crd.tell() + 4 > crd.getTargetDataSize())
      break;
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  InPlaceMemLoadCB crd(data, int(size));
  try
  {
    if (size >= 4)
      walk(crd, 0);
  }
  catch (const IGenLoad::LoadException &)
  {
  }
  if (crd.tell() > int(size))
    __builtin_trap();
  return 0;
}
