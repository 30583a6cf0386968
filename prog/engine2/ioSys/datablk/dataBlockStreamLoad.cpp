// DataBlock::loadFromStream: the one entry through which a stream becomes a tree.
// The first 12 bytes select the form: binary, packed binary (for unpackHandler),
// the obsolete binary form 1.1 (refused), text in a small envelope, or plain text.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkBinaryFormat.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/ioSys/unalignedBytes.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/tab.h"
#include <algorithm>
#include <climits>

DataBlock::UnpackHandler DataBlock::unpackHandler = nullptr;

static constexpr int TEXT_PIECE = 65536;
// Largest expansion of a packed BLK (zstd's densest frame: an RLE block of 128 KiB in 4 bytes).
static constexpr uint64_t BLK_PACKED_MAX_RATIO = 32768;

static bool has_bom(const uint8_t *p, int n) { return n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF; }

// Reads up to n bytes, over as many short reads as the stream gives.
static int read_up_to(IGenLoad &cb, void *dst, int n)
{
  int got = 0;
  while (got < n)
  {
    const int r = cb.tryRead(static_cast<char *>(dst) + got, n - got);
    if (r <= 0)
      break;
    got += r;
  }
  return got;
}

// Appends the rest of the stream (up to limit bytes) in 64 KB pieces; stops after
// the first piece that comes back short. Returns the bytes appended.
static int64_t append_stream(Tab<char> &buf, IGenLoad &cb, int64_t limit)
{
  int64_t total = 0;
  while (total < limit)
  {
    const int piece = int(std::min<int64_t>(TEXT_PIECE, limit - total));
    const int64_t at = buf.size();
    if (buf.capacity() < at + piece)
      buf.reserve(std::max<int64_t>(at + piece, buf.capacity() + buf.capacity() / 2));
    buf.resize(at + piece);
    const int n = std::max(cb.tryRead(buf.data() + at, piece), 0);
    buf.resize(at + n);
    total += n;
    if (n < piece)
      break;
  }
  return total;
}

bool DataBlock::loadFromStream(IGenLoad &cb, const char *source_name, int size_hint)
{
  if (flags & FLG_BORROWED_NM)
  {
    // A borrowed map cannot be reset: load into a root of our own and copy it over.
    DataBlock tmp(default_allocator, blk_default_name_map_bits);
    const bool ok = tmp.loadFromStream(cb, source_name, size_hint);
    setFrom(&tmp);
    return ok;
  }

  // The name may live in the map that the load is about to reset.
  String name_copy;
  if (source_name)
    name_copy.append(source_name);
  const char *name = source_name ? name_copy.str() : nullptr;
  const bool quiet = isQuiet();

  reset();
  if (name)
    nameMap->setSrcName(name);

  const int start = cb.tell();
  uint8_t head[BLK_BIN_HEAD_SIZE];
  const int got = read_up_to(cb, head, BLK_BIN_HEAD_SIZE);

  if (got < BLK_BIN_HEAD_SIZE)
  {
    if (flags & FLG_LOAD_LOCKED)
      return false;
    cb.seekTo(start + (has_bom(head, got) ? 3 : 0));
    char text[BLK_BIN_HEAD_SIZE];
    const int n = read_up_to(cb, text, BLK_BIN_HEAD_SIZE);
    return loadFromText(text, n, name);
  }

  const uint32_t w1 = unaligned_load32(head + 4), w2 = unaligned_load32(head + 8);

  if (memcmp(head, BLK_BIN_MAGIC, 4) == 0)
  {
    const bool le = !(w1 & BLK_BIN_BIG_ENDIAN_BIT);
    const uint32_t body_size = blk_bin_order32(w2, le);
    const int version = int(w1 & 0xFFFF);
    if (version < 1 || version > 3)
    {
      blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "wrong format: %d, required %d, <%s>", version, BLK_BIN_VERSION, name);
      return false;
    }
    bool ok = false;
    try
    {
      const int64_t body_start = cb.tell();
      const int64_t body_end = body_start + body_size;
      const int64_t total = cb.getTargetDataSize();
      // A body larger than what the stream holds is refused before anything is reserved.
      if (total < 0 || body_end <= total)
      {
        if (version == 3)
        {
          // The hint only sizes the first pages; it is not allowed to reserve more
          // than a few times the body itself.
          const int64_t hint = int64_t((w1 >> 16) & BLK_BIN_MAX_HINT) * 1024;
          const int64_t bound = (int64_t(body_size) * 4 + 1023) / 1024 * 1024;
          nameMap->reset(int(std::min(hint, bound)));
        }
        ok = loadBinaryBody(cb, le, version, body_end) && cb.tell() == body_end;
      }
    }
    catch (const OrvekException &)
    {
      reset();
      setValid(false);
      blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "BLK read error: '%s'", name);
      return false;
    }
    setValid(ok);
    if (!ok)
    {
      blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "BLK read error: '%s'", name);
      return false;
    }
    if (name)
      nameMap->setSrcName(name);
    compact();
    return true;
  }

  if (head[0] == 0 && head[1] == 0x42 && head[2] == 0x42 && (head[3] == 0x5A || head[3] == 0x7A))
  {
    if (!unpackHandler)
    {
      const char c[4] = {char(head[0] ? head[0] : ' '), char(head[1] ? head[1] : ' '), char(head[2] ? head[2] : ' '),
        char(head[3] ? head[3] : ' ')};
      blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "wrong format: %c%c%c%c, unpackHandler not installed", c[0], c[1], c[2],
        c[3]);
      return false;
    }
    const bool be = head[3] == 0x5A;
    const uint32_t unpacked = be ? __builtin_bswap32(w1) : w1;
    const uint32_t packed = be ? __builtin_bswap32(w2) : w2;
    // The packed bytes are gathered first, as they arrive, and the unpacked claim is held
    // to what they can give (a memory stream addresses at most INT_MAX bytes): a false
    // head costs no more memory than the bytes really there.
    Tab<char> packed_bytes(default_allocator);
    const int64_t total = cb.getTargetDataSize();
    const bool packed_there = (total < 0 || int64_t(packed) <= total - cb.tell()) &&
                              append_stream(packed_bytes, cb, packed) == int64_t(packed);
    if (!packed_there || unpacked > uint32_t(INT_MAX) || uint64_t(unpacked) > uint64_t(packed) * BLK_PACKED_MAX_RATIO + 64)
    {
      setValid(false);
      blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "BLK read error: '%s'", name);
      return false;
    }
    InPlaceMemLoadCB packed_cb(packed_bytes.data(), int(packed));
    void *buf = unpacked ? default_allocator->alloc(std::max<uint32_t>(unpacked, 64)) : nullptr;
    bool ok;
    try
    {
      unpackHandler(buf, unpacked, packed_cb, packed);
      InPlaceMemLoadCB mem(buf, int(unpacked));
      ok = loadFromStream(mem, name, 128);
    }
    catch (...)
    {
      if (buf)
        default_allocator->free(buf);
      throw;
    }
    if (buf)
      default_allocator->free(buf);
    return ok;
  }

  if (memcmp(head, "blk ", 4) == 0 && memcmp(head + 4, "\0001.1", 4) == 0)
  {
    blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "obsolete binary BLK: format 1.1, <%s>", name);
    return false;
  }

  if (flags & FLG_LOAD_LOCKED)
    return false;

  if (memcmp(head, "\0\0SB", 4) == 0 && memcmp(head + 8, "\0blk", 4) == 0)
  {
    // Embedded text of n bytes. The bytes are gathered as they come rather than
    // reserved from the count up front, so a wrong count cannot force a huge block.
    const uint32_t n = w1;
    const int64_t total = cb.getTargetDataSize();
    if (total >= 0 && int64_t(n) > total - cb.tell())
      return false;
    Tab<char> text(default_allocator);
    if (append_stream(text, cb, n) != int64_t(n) || n > uint32_t(INT_MAX))
      return false;
    return loadFromText(text.data(), int(n), name);
  }

  Tab<char> text(default_allocator);
  text.reserve(int64_t(std::max(size_hint, 0)) + BLK_BIN_HEAD_SIZE);
  const int skip = has_bom(head, BLK_BIN_HEAD_SIZE) ? 3 : 0;
  text.append(reinterpret_cast<const char *>(head) + skip, BLK_BIN_HEAD_SIZE - skip);
  append_stream(text, cb, INT64_MAX);
  return loadText(text, name);
}
