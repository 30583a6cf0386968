#include "prog/engine2/ioSys/datablk/dataBlockNM.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include <cstring>
#include <algorithm>

DataBlockNM::DataBlockNM(int bucket_count, IMemAlloc *page_alloc) :
  HashNameMap(bucket_count, page_alloc ? page_alloc : data_allocator, static_cast<IMemAlloc *>(this)),
  pageAlloc(page_alloc ? page_alloc : data_allocator)
{
  if (page_alloc)
    firstPage = newPage(FIRST_PAGE_SIZE);
}

DataBlockNM::~DataBlockNM()
{
  // Names are given back while this object (their string allocator) is whole.
  clearNames();
  freePages();
  srcName = nullptr;
}

DataBlockNM::Page *DataBlockNM::newPage(uint32_t capacity)
{
  // Page bytes have no failure path of their own: a refusal is fatal, as for any
  // other engine allocation.
  void *mem = pageAlloc->tryAlloc(sizeof(Page) + capacity);
  if (!mem)
    blk_fatal_out_of_memory(sizeof(Page) + capacity);
  Page *p = static_cast<Page *>(mem);
  p->next = nullptr;
  p->capacity = capacity;
  p->used = 0;
  return p;
}

void DataBlockNM::freePages()
{
  for (Page *p = firstPage; p;)
  {
    Page *next = p->next;
    pageAlloc->free(p);
    p = next;
  }
  firstPage = nullptr;
}

void *DataBlockNM::allocFromPages(size_t n)
{
  Page **link = &firstPage;
  Page *p = firstPage;
  for (; p; link = &p->next, p = p->next)
    if (p->used <= PAGE_SIZE - 1 && p->used + n < p->capacity)
      break;
  if (!p)
    p = *link = newPage(uint32_t(std::max<size_t>(n + 1, PAGE_SIZE)));
  char *out = p->data() + p->used;
  p->used += uint32_t(n);
  p->data()[p->used] = char(0xFF);
  return out;
}

uint32_t DataBlockNM::storeString(const char *text, uint32_t old_id)
{
  if (!text || !*text)
    return 0;
  const uint32_t len = uint32_t(strlen(text));
  const uint32_t n = len + 1;

  if (old_id != 0)
  {
    Page *p = firstPage;
    for (uint32_t num = old_id / PAGE_SIZE; p && num > 1; num--)
      p = p->next;
    const uint32_t ofs = old_id % PAGE_SIZE;
    if (p && old_id / PAGE_SIZE >= 1 && ofs < p->used)
    {
      char *old = p->data() + ofs;
      const uint32_t room = p->capacity - ofs; // bytes from the old text to the page end
      const uint32_t old_len = uint32_t(strnlen(old, room));
      if (old_len < room)
      {
        if (old_len > len)
        {
          memmove(old, text, n);
          memset(old + n, 0, old_len - n);
          return old_id;
        }
        // Room when every byte from the old terminator up to the new one is 0
        // (padding, or bytes freed by an earlier shorter value).
        bool fits = len < room;
        for (uint32_t i = old_len; fits && i <= len; i++)
          if (old[i] != 0)
            fits = false;
        if (fits)
        {
          memmove(old, text, n);
          return old_id;
        }
      }
    }
  }

  const uint32_t s = (n + 3) & ~3u;
  Page **link = &firstPage;
  Page *p = firstPage;
  uint32_t num = 1, pos = 0;
  for (; p; link = &p->next, p = p->next, num++)
  {
    pos = (p->used + 3) & ~3u;
    if (pos <= PAGE_SIZE - 1 && pos + s < p->capacity)
      break;
  }
  if (!p)
  {
    p = *link = newPage(std::max<uint32_t>(len + 5, PAGE_SIZE));
    pos = 0;
  }
  char *dst = p->data() + pos;
  memcpy(dst, text, n);
  memset(dst + n, 0, s - n);
  p->used = pos + s;
  p->data()[p->used] = char(0xFF);
  return num * PAGE_SIZE + pos;
}

const char *DataBlockNM::getString(uint32_t id) const
{
  if (id == 0)
    return "";
  const Page *p = firstPage;
  uint32_t num = id / PAGE_SIZE;
  if (num == 0)
    return "";
  for (; p && num > 1; num--)
    p = p->next;
  // Bytes not handed out yet hold no text (and may hold no terminator).
  if (!p || id % PAGE_SIZE >= p->used)
    return "";
  return p->data() + id % PAGE_SIZE;
}

void DataBlockNM::reset(int page_bytes)
{
  srcName = nullptr;
  clearNames();
  freePages();
  Page **link = &firstPage;
  for (int left = page_bytes; left > 0;)
  {
    uint32_t sz = uint32_t(std::min<int>(left, int(PAGE_SIZE)));
    *link = newPage(sz);
    link = &(*link)->next;
    left -= int(sz);
  }
}

void DataBlockNM::setSrcName(const char *name)
{
  if (!name)
  {
    srcName = nullptr;
    return;
  }
  if (srcName && strcmp(srcName, name) == 0)
    return;
  srcName = mem_strdup(name, static_cast<IMemAlloc *>(this));
}

bool DataBlockNM::releaseRef() { return __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL) == 0; }
