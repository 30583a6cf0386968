// Writer of the binary BLK form, version 3, in either byte order.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkBinaryFormat.h"
#include "prog/engine2/ioSys/fileStreams.h"
#include "prog/engine2/coreUtil/tab.h"
#include <algorithm>

namespace
{
// Orders strings by content. Both the sort and the lower_bound in writeBlock use it, so each
// looked-up index matches the table order.
struct StrLess
{
  bool operator()(const char *a, const char *b) const { return strcmp(a, b) < 0; }
};

// saveToBinaryStream calls it in this order: collect, sortStrings, writeStringTable, writeBlock,
// then flush. Output collects in buf and reaches the stream every FLUSH_AT bytes.
class BinaryWriter
{
public:
  BinaryWriter(IGenSave &stream, bool little_endian, const DataBlockNM *map) : cb(stream), le(little_endian), nm(map) {}

  // Walks the tree: checks it against the limits of the form and gathers the
  // distinct string values (sorted, each once) and their total size with prefixes.
  void collect(const DataBlock &b, int depth);
  void sortStrings();
  void writeStringTable();
  void writeBlock(const DataBlock &b);
  void flush()
  {
    if (buf.size())
      cb.write(buf.data(), int(buf.size()));
    buf.clear();
  }

  // Sum of string lengths plus their prefixes. For example, a 200-byte string adds 202.
  uint64_t stringBytes = 0;

private:
  static constexpr int FLUSH_AT = 65536;
  // saveToBinaryFile catches this exception and returns false.
  [[noreturn]] static void refuse(const char *why) { throw IGenSave::SaveException(why, -1); }

  void put(const void *p, int n)
  {
    buf.append(static_cast<const uint8_t *>(p), n);
    if (buf.size() >= FLUSH_AT)
      flush();
  }
  void put16(uint16_t v)
  {
    v = blk_bin_order16(v, le);
    put(&v, 2);
  }
  void put32(uint32_t v)
  {
    v = blk_bin_order32(v, le);
    put(&v, 4);
  }
  // A string param's v refers to its text in the name map's storage.
  const char *text(const DataBlock &b, int i) const { return nm->getString(b.getParamRecord(i).v); }

  IGenSave &cb;
  const bool le;
  const DataBlockNM *nm;
  Tab<const char *> strs{temp_allocator};
  Tab<uint8_t> buf{temp_allocator};
};

void BinaryWriter::collect(const DataBlock &b, int depth)
{
  // The deepest block allowed is at depth 1000, which is also the deepest the reader accepts.
  if (depth > BLK_BIN_MAX_DEPTH)
    refuse("BLK tree nested too deep for the binary form");
  // writeBlock stores both counts in 16 bits.
  if (uint32_t(b.paramCount()) > BLK_BIN_MAX_COUNT || uint32_t(b.blockCount()) > BLK_BIN_MAX_COUNT)
    refuse("BLK block has too many params or sub-blocks for the binary form");
  for (int i = 0; i < b.paramCount(); i++)
  {
    const DataBlock::Param &p = b.getParamRecord(i);
    // The param header keeps the name id in its low 24 bits.
    if (p.nameId() < 0 || uint32_t(p.nameId()) > BLK_BIN_MAX_NAME_ID)
      refuse("BLK param name cannot be stored in the binary form");
    if (p.type() != TYPE_STRING)
      continue;
    const char *t = text(b, i);
    if (strlen(t) > BLK_BIN_MAX_STR_LEN)
      refuse("BLK string value too long for the binary form");
    // Duplicates are allowed here; sortStrings removes them.
    strs.push_back(t);
  }
  for (int i = 0; i < b.blockCount(); i++)
  {
    const DataBlock *c = b.getBlock(i);
    // Sub-block ids are written as 32-bit words, and the reader refuses negative ones.
    if (c->getBlockNameId() < 0)
      refuse("BLK sub-block without a name cannot be stored in the binary form");
    collect(*c, depth + 1);
  }
}

void BinaryWriter::sortStrings()
{
  std::sort(strs.begin(), strs.end(), StrLess());
  // After the sort, equal strings sit next to each other, so unique keeps one of each. For
  // example, b, a, b becomes a, b.
  const char **end = std::unique(strs.begin(), strs.end(), [](const char *a, const char *b) { return strcmp(a, b) == 0; });
  strs.resize(end - strs.begin());
  for (const char *s : strs)
  {
    const uint32_t len = uint32_t(strlen(s));
    stringBytes += len + uint32_t(blk_bin_prefix_size(len));
  }
}

void BinaryWriter::writeStringTable()
{
  const int64_t n = strs.size();
  // An empty table is a single zero word, which the reader takes as no strings at all.
  if (n == 0)
  {
    put32(0);
    return;
  }
  // The data size has 30 bits; each string is at most 0x2FFFFF bytes, but many can add up.
  if (stringBytes > 0x3FFFFFFFu)
    refuse("BLK string values too large for the binary form");
  // The width code says how many bytes hold the count: 1 for up to 255 strings, 2 for up to 65535,
  // otherwise 4.
  const uint32_t w = n > 65535 ? 3 : (n > 255 ? 2 : 1);
  // The width goes in the top two bits and the data size in the low 30.
  put32((w << 30) | uint32_t(stringBytes));
  int count_bytes;
  if (w == 1)
  {
    const uint8_t c = uint8_t(n);
    put(&c, 1), count_bytes = 1;
  }
  else if (w == 2)
    put16(uint16_t(n)), count_bytes = 2;
  else
    put32(uint32_t(n)), count_bytes = 4;
  for (const char *s : strs)
  {
    const uint32_t len = uint32_t(strlen(s));
    uint8_t prefix[3];
    put(prefix, blk_bin_write_prefix(prefix, len));
    put(s, int(len));
  }
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  // Pads the count and the data to a multiple of 4, as the reader's seekBy expects. For example, a
  // 1-byte count plus 10 bytes of data gives 11, so one zero byte is added.
  if (const uint32_t r = uint32_t((count_bytes + stringBytes) & 3u))
    put(zeros, int(4 - r));
}

void BinaryWriter::writeBlock(const DataBlock &b)
{
  const int np = b.paramCount();
  put16(uint16_t(np));
  put16(uint16_t(b.blockCount()));
  // All headers are written before any value, the layout the version 3 reader expects.
  for (int i = 0; i < np; i++)
  {
    const DataBlock::Param &p = b.getParamRecord(i);
    uint32_t h = (uint32_t(p.nameId()) & BLK_BIN_MAX_NAME_ID) | (uint32_t(p.type()) << 24);
    // A bool keeps its value in the header's top bit and writes no value bytes.
    if (p.type() == TYPE_BOOL && (p.v & 0xFF))
      h |= 0x80000000u;
    put32(h);
  }
  for (int i = 0; i < np; i++)
  {
    const DataBlock::Param &p = b.getParamRecord(i);
    const int type = p.type();
    switch (type)
    {
      case TYPE_STRING:
      {
        // The index in the sorted table. collect gathered every string value of this tree, so the
        // lookup finds it.
        const char **at = std::lower_bound(strs.begin(), strs.end(), text(b, i), StrLess());
        put32(uint32_t(at - strs.begin()));
        break;
      }
      case TYPE_INT:
      case TYPE_REAL: put32(p.v); break;
      case TYPE_E3DCOLOR: put32(blk_bin_color_to_file(p.v)); break;
      case TYPE_BOOL: break;
      case TYPE_INT64:
      {
        const uint32_t *w = b.getPoolWords(int(p.v));
        // The pool holds the low word first.
        uint64_t v = blk_bin_order64(uint64_t(w[0]) | (uint64_t(w[1]) << 32), le);
        put(&v, 8);
        break;
      }
      default:
      {
        // Only the stored words are written. For example, POINT3 takes 12 bytes, so 3 words are
        // written and the pool's unused fourth word is skipped.
        const uint32_t *w = b.getPoolWords(int(p.v));
        for (int k = 0, n = blk_bin_value_size(type) / 4; k < n; k++)
          put32(w[k]);
        break;
      }
    }
  }
  for (int i = 0; i < b.blockCount(); i++)
  {
    const DataBlock *c = b.getBlock(i);
    // Each sub-block is its name id followed by its own record, the order the reader follows.
    put32(uint32_t(c->getBlockNameId()));
    writeBlock(*c);
  }
}
} // namespace

void DataBlock::saveToBinaryStream(IGenSave &cb, bool little_endian) const
{
  if (!isRoot() || isNameMapBorrowed())
  {
    // Only a root that owns its map can be written as it is: anything else is
    // written as a root of its own holding a copy of the content.
    DataBlock copy(default_allocator, getNameMapBits());
    copy.setFrom(this);
    copy.saveToBinaryStream(cb, little_endian);
    return;
  }

  BinaryWriter w(cb, little_endian, nameMap);
  w.collect(*this, 0);
  w.sortStrings();

  uint64_t storage = 0;
  // The hint counts each page's used bytes plus 4, rounded up to whole KB. For example, one page
  // with 3000 bytes used gives 3004 bytes, which is 3 KB.
  for (const DataBlockNM::Page *p = nameMap->getFirstPage(); p; p = p->next)
    storage += p->used + 4;
  const uint32_t hint = uint32_t(std::min<uint64_t>((storage + 1023) / 1024, BLK_BIN_MAX_HINT));
  const uint32_t version_word = uint32_t(BLK_BIN_VERSION) | (hint << 16) | (little_endian ? 0 : BLK_BIN_BIG_ENDIAN_BIT);

  uint8_t head[BLK_BIN_HEAD_SIZE - 4];
  memcpy(head, BLK_BIN_MAGIC, 4);
  memcpy(head + 4, &version_word, 4); // always little-endian
  cb.write(head, int(sizeof(head)));
  // The body size is not known until the body is written, so it is patched in afterwards.
  const int size_pos = cb.tell();
  const uint32_t placeholder = 0;
  cb.write(&placeholder, 4);

  nameMap->save(cb, little_endian);
  w.writeStringTable();
  w.writeBlock(*this);
  // The buffer is flushed before tell, so its bytes count towards the body size.
  w.flush();

  const int end = cb.tell();
  // The body size excludes the size word itself and is written in the body's byte order.
  const uint32_t body = blk_bin_order32(uint32_t(end - size_pos - 4), little_endian);
  cb.seekTo(size_pos);
  cb.write(&body, 4);
  // Seeking back to the end leaves the stream positioned after the whole form.
  cb.seekTo(end);
}

bool DataBlock::saveToBinaryFile(const char *file_name, bool little_endian) const
{
  // An unopened file fails at once. Otherwise a refused tree returns false, and the file is closed
  // either way.
  FullFileSaveCB cb(file_name);
  if (!cb.fileHandle)
    return false;
  bool ok = true;
  try
  {
    saveToBinaryStream(cb, little_endian);
  }
  catch (const IGenSave::SaveException &)
  {
    ok = false;
  }
  cb.close();
  return ok;
}
