/*
 * Turns an included binary BLK held in memory into text. blk_load_binary_include reads the bytes
 * into a block through an in-memory stream. blk_binary_include_text then writes that block as text
 * into a byte array through CappedTextSave, which throws as soon as the text would pass a limit.
 * The throw is caught inside, so an oversized include comes back as false with the array emptied.
 */
#include "prog/engine2/ioSys/datablk/blkBinaryInclude.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/baseIo.h"
#include "prog/engine2/ioSys/memStreams.h"
#include <algorithm>

bool blk_load_binary_include(DataBlock &blk, const char *data, int len, const char *path)
{
  InPlaceMemLoadCB cb(data, len);
  return blk.loadFromStream(cb, path, 128);
}

namespace
{
// Appends what the text writer writes to a byte array; refuses to pass the limit.
class CappedTextSave final : public IBaseSave
{
public:
  CappedTextSave(Tab<char> &to, int64_t cap) : out(to), limit(cap) {}

  void write(const void *ptr, int size) override
  {
    if (!ptr || size <= 0)
      return;
    // need is the size after this write. For example, with 90 bytes held, 20 written and a limit
    // of 100, it throws before appending, so out never goes past the limit.
    const int64_t need = out.size() + size;
    if (need > limit)
      throw SaveException("text form too large", -1);
    // Grows by half again, but never reserves past the limit. For example, capacity 100 and need
    // 120 reserve 150.
    if (need > out.capacity())
      out.reserve(std::min(limit, std::max(need, out.capacity() + out.capacity() / 2)));
    out.append(static_cast<const char *>(ptr), size);
  }
  // The stream interface reports positions as int, so larger sizes are clamped.
  int tell() override { return int(std::min<int64_t>(out.size(), INT32_MAX)); }
  // A seek throws the same exception, so it too ends as a false result.
  void seekTo(int) override { throw SaveException("seek in a text sink", -1); }
  void seekToEnd(int) override { throw SaveException("seek in a text sink", -1); }
  const char *getTargetName() override { return "(mem)"; }
  void flush() override {}

private:
  Tab<char> &out;
  int64_t limit;
};
} // namespace

bool blk_binary_include_text(const DataBlock &blk, Tab<char> &out, int64_t size_hint, int64_t limit)
{
  out.clear();
  // The clamp means a negative or huge hint reserves nothing below zero and nothing above the
  // limit.
  out.reserve(std::clamp<int64_t>(size_hint, 0, limit));
  CappedTextSave sink(out, limit);
  try
  {
    blk.writeText(sink, 0);
  }
  catch (const IGenSave::SaveException &)
  {
    out.clear();
    return false;
  }
  return true;
}
