// The two entries that read BLK text into a block.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/dataBlockParser.h"
#include "prog/engine2/coreUtil/tab.h"
#include <cstring>

bool DataBlock::loadText(Tab<char> &text, const char *name)
{
  if (flags & FLG_LOAD_LOCKED)
    return false;

  // ".patch" is read on top of what the block holds; any other load starts afresh.
  if (!name)
    reset();
  else if (strcmp(name, ".patch") != 0)
  {
    reset();
    nameMap->setSrcName(name);
  }

  if (text.size() > 0)
    if (const void *nul = memchr(text.data(), 0, size_t(text.size())))
      text.used = static_cast<const char *>(nul) - text.data();
  static const char tail[3] = {'\n', 0, 0};
  text.append(tail, 3);

  bool ok;
  {
    DataBlockParser parser(text, name, (flags & FLG_QUIET) != 0);
    ok = parser.parseBlock(this, true);
  }
  if (ok)
  {
    flags |= FLG_VALID;
    compact();
    return true;
  }
  // A failed sub-block is left empty; a root keeps what was read before the error.
  if (flags & FLG_SUBBLOCK)
    reset();
  flags &= ~FLG_VALID;
  return false;
}

bool DataBlock::loadFromText(const char *text, int len, const char *name)
{
  if (flags & FLG_LOAD_LOCKED)
    return false;
  if (len <= 0)
  {
    reset();
    flags |= FLG_VALID;
    return true;
  }
  Tab<char> buf(default_allocator);
  buf.reserve(int64_t(len) + 3);
  buf.append(text, len);
  return loadText(buf, name);
}
