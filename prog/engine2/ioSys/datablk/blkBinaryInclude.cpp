#include "prog/engine2/ioSys/datablk/blkBinaryInclude.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"

// SEAM: the stream loader (DataBlock::loadFromStream over an InPlaceMemLoadCB of
// the bytes, size hint 128) is not in this tree yet; until it is, an included
// binary BLK fails to load and the include reports "error loading include file".
bool blk_load_binary_include(DataBlock &, const char *, int, const char *) { return false; }
