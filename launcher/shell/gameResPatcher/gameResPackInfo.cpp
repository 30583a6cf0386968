#include "launcher/shell/gameResPatcher/gameResPackInfo.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "prog/engine2/ioSys/genIo.h"
#include "prog/engine2/ioSys/unalignedBytes.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"

namespace
{
constexpr int HEAD_SIZE = 16;
constexpr int MAX_NAME_BYTES = 2048; // a name's NUL must lie within its first 2048 bytes

int16_t rd16s(const uint8_t *p) { return int16_t(unaligned_load16(p)); }

// Reads up to size bytes (the stream may hand them out in pieces); returns the count read.
int64_t read_some(IGenLoad &in, uint8_t *dst, int64_t size)
{
  int64_t done = 0;
  while (done < size)
  {
    int n = in.tryRead(dst + done, int(std::min<int64_t>(size - done, 1 << 20)));
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

// A table reference of the header data: base is where its offsets count from (as a file offset:
// 16 for DxP, whose offsets count from the header data; 0 for GRP, whose offsets are file offsets).
struct TableRef
{
  uint32_t ofs = 0;
  uint32_t count = 0;
  const uint8_t *ptr = nullptr; // null when the count is 0
};

// Reads the reference at ref_pos of the header data and checks its table of entries of esize
// bytes: a count without the top bit, lying wholly inside the header data.
bool read_table(const uint8_t *hdr, uint32_t hdr_size, uint32_t ref_pos, uint32_t base, uint32_t esize, TableRef &t)
{
  if (uint64_t(ref_pos) + 16 > hdr_size)
    return false;
  t.ofs = unaligned_load32(hdr + ref_pos);
  t.count = unaligned_load32(hdr + ref_pos + 4);
  if (t.count == 0)
    return true;
  if (t.count & 0x80000000u)
    return false;
  // Offsets below the header data start before it.
  if (t.ofs < base)
    return false;
  uint64_t start = uint64_t(t.ofs) - base;
  if (start + uint64_t(t.count) * esize > hdr_size)
    return false;
  t.ptr = hdr + start;
  return true;
}

// A name at pos (relative to the header data): inside it, with its NUL within its first 2048 bytes.
const char *check_name(const uint8_t *hdr, uint32_t hdr_size, int64_t pos)
{
  if (pos < 0 || pos >= int64_t(hdr_size))
    return nullptr;
  size_t room = std::min<size_t>(MAX_NAME_BYTES, size_t(hdr_size - pos));
  if (!memchr(hdr + pos, 0, room))
    return nullptr;
  return reinterpret_cast<const char *>(hdr + pos);
}

void log_corrupted(const char *path, int code) { logerr("file is corrupted: %s (%d)", path, code); }
} // namespace

GrpPackInfo::GrpPackInfo() { nameMap.init(default_allocator, false); }

GrpPackInfo::~GrpPackInfo() { nameMap.clear(); }

int GrpPackInfo::findRes(const char *name)
{
  if (!nameMapBuilt)
  {
    nameMapBuilt = true;
    // A repeated name keeps its first record.
    for (size_t i = 0; i < records.size(); i++)
      if (const char *n = recordName(i))
        sorted_name_array_add(nameMap, n, int(i));
  }
  const SortedNameRecord *r = sorted_name_find(name, nameMap.records, nameMap.count);
  return r ? int(r->value) : -1;
}

int DxpPackInfo::findTex(const char *base_name) const
{
  // The names are sorted; those that begin with a given prefix form one run. The first index whose
  // name's first n characters are not below the key:
  auto lower = [&](const char *key, size_t n) {
    size_t lo = 0, hi = names.size();
    while (lo < hi)
    {
      size_t mid = (lo + hi) / 2;
      if (strncmp(names[mid], key, n) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  const size_t n = strlen(base_name);
  size_t i = lower(base_name, n);
  if (i < names.size() && strcmp(names[i], base_name) == 0)
    return int(i);
  // The name with texture options: base name, "?", then options holding no further "?".
  std::string key(base_name);
  key += '?';
  for (i = lower(key.c_str(), n + 1); i < names.size() && strncmp(names[i], key.c_str(), n + 1) == 0; i++)
    if (!strchr(names[i] + n + 1, '?'))
      return int(i);
  return -1;
}

std::unique_ptr<GrpPackInfo> read_grp_pack(IGenLoad &in, int64_t file_len, PackSource source, const char *path)
{
  uint8_t head[HEAD_SIZE];
  if (read_some(in, head, HEAD_SIZE) < HEAD_SIZE)
  {
    log_corrupted(path, PACK_ERR_GRP_TRUNCATED);
    return nullptr;
  }
  if (memcmp(head, "GRP2", 4) != 0)
    return nullptr;
  const uint32_t hdr_size = unaligned_load32(head + 8);
  const int64_t pack_size = HEAD_SIZE + int64_t(unaligned_load32(head + 12));
  if (source == PackSource::INSTALLED && file_len > 0 && file_len != pack_size)
    return nullptr;

  // The head copy: head and header data, zero-filled up to a multiple of 16. Both it and the
  // header must fit the file and the pack.
  const int64_t copy_size = (HEAD_SIZE + int64_t(hdr_size) + 15) & ~int64_t(15);
  if ((file_len >= 0 && int64_t(hdr_size) > file_len - HEAD_SIZE) || copy_size > pack_size ||
      pack_size > GAME_RES_PACK_MAX_SIZE)
  {
    log_corrupted(path, PACK_ERR_GRP_TRUNCATED);
    return nullptr;
  }
  auto p = std::make_unique<GrpPackInfo>();
  p->headCopy.assign(size_t(copy_size), 0);
  memcpy(p->headCopy.data(), head, HEAD_SIZE);
  uint8_t *hdr = p->headCopy.data() + HEAD_SIZE;
  if (read_some(in, hdr, hdr_size) < hdr_size)
  {
    log_corrupted(path, PACK_ERR_GRP_TRUNCATED);
    return nullptr;
  }
  p->packSize = pack_size;
  p->path = path;

  // GRP offsets are file offsets; the header data begins at 16.
  TableRef names, recs, descs;
  if (!read_table(hdr, hdr_size, 0, HEAD_SIZE, 4, names))
    return log_corrupted(path, PACK_ERR_GRP_NAME_TABLE), nullptr;
  p->names.resize(names.count);
  for (uint32_t i = 0; i < names.count; i++)
  {
    const char *n = check_name(hdr, hdr_size, int64_t(unaligned_load32(names.ptr + 4 * i)) - HEAD_SIZE);
    if (!n)
      return log_corrupted(path, PACK_ERR_GRP_NAME), nullptr;
    p->names[i] = n;
  }
  if (!read_table(hdr, hdr_size, 16, HEAD_SIZE, 12, recs))
    return log_corrupted(path, PACK_ERR_GRP_RECORD_TABLE), nullptr;
  p->records.resize(recs.count);
  for (uint32_t i = 0; i < recs.count; i++)
  {
    const uint8_t *r = recs.ptr + 12 * i;
    GrpResRecord &rec = p->records[i];
    rec.ofs = unaligned_load32(r + 4);
    rec.nameIdx = rd16s(r + 8);
    if (rec.nameIdx < -1 || rec.nameIdx >= int64_t(names.count))
      return log_corrupted(path, PACK_ERR_GRP_RECORD_NAME), nullptr;
  }
  if (!read_table(hdr, hdr_size, 32, HEAD_SIZE, 24, descs))
    return log_corrupted(path, PACK_ERR_GRP_DESC_TABLE), nullptr;
  for (uint32_t i = 0; i < descs.count; i++)
  {
    const uint8_t *d = descs.ptr + 24 * i;
    int16_t n1 = rd16s(d + 4), n2 = rd16s(d + 6);
    if (n1 < -1 || n1 >= int64_t(names.count))
      return log_corrupted(path, PACK_ERR_GRP_DESC_NAME1), nullptr;
    if (n2 < -1 || n2 >= int64_t(names.count))
      return log_corrupted(path, PACK_ERR_GRP_DESC_NAME2), nullptr;
    // The descriptor's table of 16-bit values: checked like the header's tables.
    const uint32_t ofs = unaligned_load32(d + 8), count = unaligned_load32(d + 12);
    if (count != 0 && ((count & 0x80000000u) || ofs < HEAD_SIZE || uint64_t(ofs - HEAD_SIZE) + uint64_t(count) * 2 > hdr_size))
      return log_corrupted(path, PACK_ERR_GRP_DESC_VALUES), nullptr;
  }

  // Each record's data runs to the next record's data, the last one's to the end of the pack.
  // Data inside the head copy or past the pack's end is not used.
  std::vector<int64_t> next(p->records.size());
  for (size_t i = 0; i < p->records.size(); i++)
    next[i] = i + 1 < p->records.size() ? int64_t(p->records[i + 1].ofs) : pack_size;
  for (size_t i = 0; i < p->records.size(); i++)
  {
    GrpResRecord &rec = p->records[i];
    rec.size = next[i] - int64_t(rec.ofs);
    if (int64_t(rec.ofs) < copy_size || rec.ofs > pack_size || rec.size < 0 || rec.ofs + rec.size > pack_size)
    {
      const char *n = p->recordName(i);
      logwarn("%s: corrupted res %d <%s>  ofs=%d sz=%d", path, int(i), n ? n : "", int(rec.ofs), int(rec.size));
      rec.ofs = 0;
      rec.size = 0;
    }
  }
  return p;
}

std::unique_ptr<DxpPackInfo> read_dxp_pack(IGenLoad &in, int64_t file_len, PackSource source, const char *path)
{
  uint8_t head[HEAD_SIZE];
  if (read_some(in, head, HEAD_SIZE) < HEAD_SIZE)
  {
    log_corrupted(path, PACK_ERR_DXP_TRUNCATED);
    return nullptr;
  }
  if (memcmp(head, "DxP2", 4) != 0 || unaligned_load32(head + 4) != 2)
    return nullptr;
  const uint32_t hdr_size = unaligned_load32(head + 12);
  if ((file_len >= 0 && int64_t(hdr_size) > file_len - HEAD_SIZE) ||
      (source == PackSource::INSTALLED && file_len > GAME_RES_PACK_MAX_SIZE) || HEAD_SIZE + int64_t(hdr_size) > GAME_RES_PACK_MAX_SIZE)
  {
    log_corrupted(path, PACK_ERR_DXP_TRUNCATED);
    return nullptr;
  }
  auto p = std::make_unique<DxpPackInfo>();
  p->headCopy.assign(size_t(HEAD_SIZE) + hdr_size, 0);
  memcpy(p->headCopy.data(), head, HEAD_SIZE);
  uint8_t *hdr = p->headCopy.data() + HEAD_SIZE;
  if (read_some(in, hdr, hdr_size) < hdr_size)
  {
    log_corrupted(path, PACK_ERR_DXP_TRUNCATED);
    return nullptr;
  }
  p->path = path;

  // DxP header offsets count from the header data.
  TableRef names, texHdrs, entries;
  if (!read_table(hdr, hdr_size, 0, 0, 8, names))
    return log_corrupted(path, PACK_ERR_DXP_NAME_TABLE), nullptr;
  const uint32_t tex_count = names.count;
  p->names.resize(tex_count);
  for (uint32_t i = 0; i < tex_count; i++)
  {
    const char *n = check_name(hdr, hdr_size, int32_t(unaligned_load32(names.ptr + 8 * i)));
    if (!n)
      return log_corrupted(path, PACK_ERR_DXP_NAME), nullptr;
    p->names[i] = n;
  }
  // The three tables are parallel: each must describe every named texture.
  if (!read_table(hdr, hdr_size, 16, 0, 32, texHdrs) || texHdrs.count < tex_count)
    return log_corrupted(path, PACK_ERR_DXP_TEX_HEADER_TABLE), nullptr;
  if (!read_table(hdr, hdr_size, 32, 0, 24, entries) || entries.count < tex_count)
    return log_corrupted(path, PACK_ERR_DXP_TEX_ENTRY_TABLE), nullptr;

  if (source == PackSource::HEADER_COPY && tex_count == 0)
  {
    // Nothing to place: the pack has no size to rebuild to; the download brings it.
    debug("no textures in %s, skipped", path);
    return nullptr;
  }

  const int64_t data_start = HEAD_SIZE + int64_t(hdr_size);
  p->textures.resize(tex_count);
  int64_t largest_end = 0;
  for (uint32_t i = 0; i < tex_count; i++)
  {
    const uint8_t *th = texHdrs.ptr + 32 * i;
    const uint8_t *te = entries.ptr + 24 * i;
    DxpTexture &t = p->textures[i];
    t.format = unaligned_load32(th + 4);
    t.dim[0] = unaligned_load16(th + 12);
    t.dim[1] = unaligned_load16(th + 14);
    t.ofs = unaligned_load32(te + 12);
    t.size = unaligned_load32(te + 16);
    const int64_t limit = source == PackSource::INSTALLED ? file_len : GAME_RES_PACK_MAX_SIZE;
    if (int64_t(t.ofs) < data_start || int32_t(t.size) < 0 || int64_t(t.ofs) + t.size > limit)
    {
      if (source == PackSource::HEADER_COPY)
        return log_corrupted(path, PACK_ERR_DXP_TEX_ENTRY_TABLE), nullptr;
      logwarn("%s: corrupted tex %d <%s>  ofs=%d sz=%d", path, int(i), p->names[i], int(t.ofs), int(t.size));
      t.ofs = 0;
      t.size = 0;
    }
    largest_end = std::max<int64_t>(largest_end, int64_t(t.ofs) + t.size);
  }

  if (source == PackSource::INSTALLED)
  {
    p->packSize = file_len;
    return p;
  }
  p->packSize = largest_end;
  // A new pack is written texture by texture, each followed by its alignment fill: no texture's
  // range may reach into another's, nor past the end of the pack.
  std::vector<uint32_t> order(tex_count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return p->textures[a].ofs < p->textures[b].ofs; });
  for (size_t k = 0; k < order.size(); k++)
  {
    const DxpTexture &t = p->textures[order[k]];
    int64_t end = int64_t(t.ofs) + t.size + p->alignFill(order[k]);
    bool empty = end == int64_t(t.ofs);
    if (end > largest_end || (!empty && k + 1 < order.size() && end > int64_t(p->textures[order[k + 1]].ofs)))
      return log_corrupted(path, PACK_ERR_DXP_TEX_ENTRY_TABLE), nullptr;
  }
  return p;
}
