#include "prog/engine2/ioSys/datablk/blkBinaryInclude.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

bool blk_load_binary_include(DataBlock &blk, const char *data, int len, const char *path)
{
  InPlaceMemLoadCB cb(data, len);
  return blk.loadFromStream(cb, path, 128);
}
