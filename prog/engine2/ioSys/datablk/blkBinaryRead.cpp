// Reader of the binary BLK body (versions 1-3, either byte order).
//
// Every count the body announces is checked against the bytes that can still
// follow before anything is reserved for it: a block of P params and B sub-blocks
// needs at least 4 bytes per param header and 8 per sub-block (its name id and its
// own counts), on top of what the enclosing blocks still owe. A hostile head so
// cannot make the reader reserve more than a small multiple of the file's size,
// and nesting is bounded by BLK_BIN_MAX_DEPTH.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkBinaryFormat.h"
#include "prog/engine2/ioSys/datablk/blkParamStorage.h"
#include "prog/engine2/ioSys/nameMap.h"
#include "prog/engine2/ioSys/nameIdRemap.h"
#include "prog/engine2/coreUtil/tab.h"
#include <climits>

namespace
{
class BinaryBodyReader
{
public:
  BinaryBodyReader(IGenLoad &stream, bool little_endian, int ver, int64_t body_end, DataBlockNM *map) :
    cb(stream), le(little_endian), version(ver), bodyEnd(body_end), nm(map)
  {}
  ~BinaryBodyReader()
  {
    if (names)
      delete names;
    if (strValues)
      delete strValues;
  }
  BinaryBodyReader(const BinaryBodyReader &) = delete;
  BinaryBodyReader &operator=(const BinaryBodyReader &) = delete;

  bool readTables();
  bool readBlock(DataBlock &b, int depth, int64_t owed_after);

private:
  int64_t left() { return bodyEnd == INT64_MAX ? INT64_MAX : bodyEnd - cb.tell(); }
  uint32_t read32()
  {
    uint32_t v;
    cb.read(&v, 4);
    return blk_bin_order32(v, le);
  }
  bool readStringTable();
  int resolveName(uint32_t stored_id) const;
  bool decodeValue(DataBlock &b, int idx, int type, const uint8_t *src);
  static bool fail(DataBlock &b)
  {
    b.setValid(false);
    return false;
  }

  IGenLoad &cb;
  const bool le;
  const int version;
  const int64_t bodyEnd; // INT64_MAX when not known
  DataBlockNM *nm;

  NameMap *names = nullptr;     // version 1: the file's names
  NameMap *strValues = nullptr; // versions 1 and 2: the string values
  NameIdRemap remap;            // versions 2 and 3: stored id -> the tree map's id

  // Version 3 string table: one buffer split in place, and the start of each text.
  Tab<char> strData{temp_allocator};
  Tab<uint32_t> strStart{temp_allocator};

  Tab<uint8_t> scratch{temp_allocator}; // headers and values of the block being read
};

bool BinaryBodyReader::readTables()
{
  switch (version)
  {
    case 1:
      names = new NameMap(temp_allocator);
      strValues = new NameMap(temp_allocator);
      return names->load(cb, le) && strValues->load(cb, le);
    case 2:
      strValues = new NameMap(temp_allocator);
      return nm->loadBucketed(cb, le, remap) && strValues->load(cb, le);
    case 3: return nm->loadCompact(cb, le, remap) && readStringTable();
    default: return false;
  }
}

bool BinaryBodyReader::readStringTable()
{
  const uint32_t head = read32();
  if (head == 0)
    return true;
  const uint32_t size = head & 0x3FFFFFFFu;
  const uint32_t width = head >> 30;
  if (size > BLK_BIN_MAX_STR_DATA)
    return false;

  uint32_t count = 0;
  int count_bytes = 0;
  if (width == 1)
  {
    uint8_t n;
    cb.read(&n, 1);
    count = n, count_bytes = 1;
  }
  else if (width == 2)
  {
    uint16_t n;
    cb.read(&n, 2);
    count = blk_bin_order16(n, le), count_bytes = 2;
  }
  else if (width == 3)
  {
    count = read32(), count_bytes = 4;
    if (count > BLK_BIN_MAX_STR_COUNT)
      return false;
  }
  // Every string takes at least its one-byte prefix, and the data must be there.
  if (count > size || int64_t(size) > left())
    return false;

  strData.resize(int64_t(size) + 1);
  for (uint32_t got = 0; got < size;)
  {
    const int n = cb.tryRead(strData.data() + got, int(size - got));
    if (n <= 0)
      return false;
    got += uint32_t(n);
  }
  strData[size] = 0;
  if (const uint32_t r = (uint32_t(count_bytes) + size) & 3u)
    cb.seekBy(int(4 - r));

  strStart.resize(count);
  uint8_t *data = reinterpret_cast<uint8_t *>(strData.data());
  uint32_t pos = 0;
  for (uint32_t k = 0; k < count; k++)
  {
    uint32_t len;
    const int pl = blk_bin_read_prefix(data + pos, size - pos, &len);
    if (!pl)
      return false;
    data[pos] = 0; // ends the previous string
    const uint32_t start = pos + uint32_t(pl);
    if (uint64_t(start) + len > size)
      return false;
    strStart[k] = start;
    pos = start + len;
  }
  // Bytes after the last string are not part of it.
  data[pos] = 0;
  return true;
}

int BinaryBodyReader::resolveName(uint32_t stored_id) const
{
  if (version == 1)
  {
    const char *name = stored_id <= uint32_t(INT_MAX) ? names->getName(int(stored_id)) : nullptr;
    return name ? nm->addNameId(name) : -1;
  }
  if (stored_id > uint32_t(INT_MAX))
    return -1;
  const int id = remap.empty() ? int(stored_id) : name_id_remap_get(remap, int(stored_id));
  // The map's own id: adding its name again would give the same id.
  return nm->hasId(id) ? id : -1;
}

bool BinaryBodyReader::decodeValue(DataBlock &b, int idx, int type, const uint8_t *src)
{
  DataBlock::Param &p = b.getParamRecord(idx);
  const int words = datablock_param_pool_words(type);
  switch (type)
  {
    case TYPE_STRING:
    {
      const int32_t si = int32_t(blk_bin_get32(src, le));
      const char *text;
      if (version == 3)
      {
        if (si < 0 || si >= strStart.size())
          return false;
        text = strData.data() + strStart[si];
      }
      else
      {
        if (si == -1)
        {
          p.v = 0;
          return true;
        }
        text = si >= 0 ? strValues->getName(si) : nullptr;
        if (!text)
          return false;
      }
      p.v = nm->storeString(text, 0);
      return true;
    }
    case TYPE_INT:
    case TYPE_REAL: p.v = blk_bin_get32(src, le); return true;
    case TYPE_E3DCOLOR: p.v = blk_bin_color_from_file(blk_bin_get32(src, le)); return true;
    case TYPE_INT64:
    {
      uint64_t v;
      memcpy(&v, src, 8);
      v = blk_bin_order64(v, le);
      const int at = b.addPoolWords(words);
      b.getParamRecord(idx).v = uint32_t(at);
      uint32_t *w = b.getPoolWords(at);
      w[0] = uint32_t(v), w[1] = uint32_t(v >> 32);
      return true;
    }
    case TYPE_POINT2:
    case TYPE_POINT3:
    case TYPE_POINT4:
    case TYPE_IPOINT2:
    case TYPE_IPOINT3:
    case TYPE_MATRIX:
    {
      const int at = b.addPoolWords(words);
      b.getParamRecord(idx).v = uint32_t(at);
      uint32_t *w = b.getPoolWords(at);
      const int stored = blk_bin_value_size(type) / 4;
      for (int k = 0; k < stored; k++)
        w[k] = blk_bin_get32(src + 4 * k, le);
      for (int k = stored; k < words; k++)
        w[k] = 0; // the unused fourth word of a 3-component value
      return true;
    }
    default: return false;
  }
}

bool BinaryBodyReader::readBlock(DataBlock &b, int depth, int64_t owed_after)
{
  uint8_t counts[4];
  cb.read(counts, 4);
  const uint32_t np = blk_bin_get16(counts, le);
  const uint32_t nb = blk_bin_get16(counts + 2, le);
  if (4 * int64_t(np) + 8 * int64_t(nb) + owed_after > left())
    return fail(b);
  if (nb && depth >= BLK_BIN_MAX_DEPTH)
    return fail(b);
  b.reserveParams(int(np));
  b.reserveBlocks(int(nb));

  if (version == 3)
  {
    // All headers first, then all values: the value pool is reserved once.
    if (np)
    {
      scratch.resize(4 * int64_t(np));
      cb.read(scratch.data(), int(4 * np));
    }
    int64_t value_bytes = 0;
    int pool_words = 0;
    for (uint32_t i = 0; i < np; i++)
    {
      const uint32_t h = blk_bin_get32(scratch.data() + 4 * i, le);
      const int type = int((h >> 24) & 0xF);
      if (type == TYPE_NONE || type > TYPE_INT64)
        return fail(b);
      const int id = resolveName(h & 0xFFFFFFu);
      if (id < 0)
        return fail(b);
      const int idx = b.addParamRecord(id, type);
      if (type == TYPE_BOOL)
        b.getParamRecord(idx).v = (h >> 31) ? 1u : 0u;
      value_bytes += blk_bin_value_size(type);
      pool_words += datablock_param_pool_words(type);
    }
    if (value_bytes + 8 * int64_t(nb) + owed_after > left())
      return fail(b);
    b.reservePoolWords(pool_words);
    if (value_bytes)
    {
      scratch.resize(value_bytes);
      cb.read(scratch.data(), int(value_bytes));
    }
    const uint8_t *src = scratch.data();
    for (uint32_t i = 0; i < np; i++)
    {
      const int type = b.getParamRecord(int(i)).type();
      if (type == TYPE_BOOL)
        continue;
      if (!decodeValue(b, int(i), type, src))
        return fail(b);
      src += blk_bin_value_size(type);
    }
  }
  else
  {
    // Versions 1 and 2: each value follows its own header.
    for (uint32_t i = 0; i < np; i++)
    {
      const uint32_t h = read32();
      const int type = int((h >> 24) & 0xF);
      const int id = resolveName(h & 0xFFFFFFu);
      if (id < 0)
        return fail(b);
      const int idx = b.addParamRecord(id, type);
      if (type == TYPE_BOOL)
      {
        b.getParamRecord(idx).v = (h >> 31) ? 1u : 0u;
        continue;
      }
      if (type == TYPE_NONE || type > TYPE_INT64)
        return fail(b);
      uint8_t value[48];
      cb.read(value, blk_bin_value_size(type));
      if (!decodeValue(b, idx, type, value))
        return fail(b);
    }
  }

  for (uint32_t i = 0; i < nb; i++)
  {
    const uint32_t stored = read32();
    if (int32_t(stored) < 0)
      return fail(b);
    const int id = resolveName(stored);
    if (id < 0)
      return fail(b);
    DataBlock *child = b.addNewBlockByNameId(id);
    if (!readBlock(*child, depth + 1, owed_after + 8 * int64_t(nb - i - 1)))
      return fail(b);
  }
  return true;
}
} // namespace

bool DataBlock::loadBinaryBody(IGenLoad &cb, bool little_endian, int version, int64_t body_end)
{
  if (body_end < 0)
  {
    const int64_t size = cb.getTargetDataSize();
    body_end = size < 0 ? INT64_MAX : size;
  }
  BinaryBodyReader reader(cb, little_endian, version, body_end, nameMap);
  if (!reader.readTables())
  {
    setValid(false);
    return false;
  }
  return reader.readBlock(*this, 0, 0);
}
