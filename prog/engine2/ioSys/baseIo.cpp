/*
 * Implements the length-prefixed block framing shared by save and load streams. On save,
 * beginBlock writes a 4-byte placeholder and records the position after it. endBlock then seeks
 * back to patch in a little-endian header holding the length and two flag bits at the top, and
 * returns to the end. On load, beginBlock reads that header, checks the length against the
 * enclosing space and pushes start and length. endBlock jumps to the block's end whether or not
 * the contents were read, so begin and end calls must pair up.
 */
#include "prog/engine2/ioSys/baseIo.h"

int IBaseSave::tryWrite(const void *ptr, int size)
{
  write(ptr, size);
  return size;
}

void IBaseSave::beginBlock()
{
  const uint32_t placeholder = 0;
  write(&placeholder, 4);
  // The recorded start follows the header, so 10 content bytes give a stored length of 10.
  blocks.push_back(tell());
}

void IBaseSave::endBlock(unsigned block_flags)
{
  if (blocks.empty())
    throw SaveException("block not begun", tell());
  int end = tell();
  int start = blocks.back();
  // A longer block would spill into the flag bits and corrupt the header.
  if (uint32_t(end - start) > BLOCK_LENGTH_MASK)
    throw SaveException("block too long", end);
  uint32_t header = uint32_t(end - start) | (uint32_t(block_flags & 3) << 30);
  uint8_t le[4] = {uint8_t(header), uint8_t(header >> 8), uint8_t(header >> 16), uint8_t(header >> 24)};
  seekTo(start - 4);
  write(le, 4);
  seekTo(end);
  blocks.pop_back();
}

int IBaseSave::getBlockLevel() { return int(blocks.size()); }

int IBaseLoad::beginBlock(unsigned *block_flags)
{
  uint8_t le[4];
  read(le, 4);
  uint32_t header = uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
  // The two flag bits are masked off the length and returned separately through block_flags.
  int32_t length = int32_t(header & BLOCK_LENGTH_MASK);
  int32_t pos = tell();

  // The block must fit in what remains of the enclosing block, or of the source when its size is known.
  int64_t remains = -1;
  if (!blocks.empty())
    remains = int64_t(blocks.back().start) + blocks.back().length - pos;
  else if (int64_t size = getTargetDataSize(); size >= 0)
    remains = size - pos;
  if (remains >= 0 && length > remains)
    throw LoadException("block length out of range", pos);

  if (block_flags)
    *block_flags = header >> 30;
  blocks.push_back(Block{pos, length});
  return length;
}

void IBaseLoad::endBlock()
{
  if (blocks.empty())
    throw LoadException("endBlock without beginBlock", tell());
  Block b = blocks.back();
  seekTo(b.start + b.length);
  blocks.pop_back();
}

int IBaseLoad::getBlockLength()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return blocks.back().length;
}

int IBaseLoad::getBlockRest()
{
  if (blocks.empty())
    throw LoadException("block not begun", tell());
  return blocks.back().start + blocks.back().length - tell();
}

int IBaseLoad::getBlockLevel() { return int(blocks.size()); }
