#include "prog/engine2/ioSys/datablk/dataBlockNM.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include <cstring>
#include <algorithm>

DataBlockNM::DataBlockNM(int bucket_count, IMemAlloc *page_alloc) :
  HashNameMap(bucket_count, page_alloc ? page_alloc : data_allocator, static_cast<IMemAlloc *>(this)),
  pageAlloc(page_alloc ? page_alloc : data_allocator), arena(pageAlloc)
{
  if (page_alloc)
    newPage(FIRST_PAGE_SIZE);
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
  // A new page always goes to the end of the list: it takes the next page number.
  if (lastPage)
    lastPage->next = p;
  else
    firstPage = p;
  lastPage = p;
  appendPageToTable(p);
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
  firstPage = lastPage = nullptr;
  dropPageTable();
}

static int32_t page_room(const DataBlockNM::Page *p, bool aligned)
{
  const uint32_t pos = aligned ? (p->used + 3) & ~3u : p->used;
  if (pos > DataBlockNM::PAGE_SIZE - 1)
    return -1;
  return int32_t(std::min<int64_t>(int64_t(p->capacity) - int64_t(pos) - 1, INT32_MAX));
}

void DataBlockNM::updateRoom(uint32_t i)
{
  for (int t = 0; t < 2; t++)
  {
    int32_t *tree = room + size_t(t) * 2 * leafCount;
    uint32_t node = leafCount + i;
    tree[node] = page_room(pages[i], t == 1);
    for (node /= 2; node >= 1; node /= 2)
    {
      const int32_t m = std::max(tree[2 * node], tree[2 * node + 1]);
      if (tree[node] == m)
        break;
      tree[node] = m;
    }
  }
}

void DataBlockNM::dropPageTable()
{
  if (pages)
    pageAlloc->free(pages);
  if (room)
    pageAlloc->free(room);
  pages = nullptr;
  room = nullptr;
  pageCount = leafCount = 0;
  hint = 0;
  maxBefore[0] = maxBefore[1] = INT32_MIN;
  hintStale = false;
}

void DataBlockNM::rebuildPageTable()
{
  uint32_t n = 0;
  for (Page *p = firstPage; p; p = p->next)
    n++;
  dropPageTable();
  uint32_t leaves = 16;
  while (leaves < n + 1)
    leaves *= 2;
  pages = static_cast<Page **>(pageAlloc->alloc(sizeof(Page *) * leaves));
  room = static_cast<int32_t *>(pageAlloc->alloc(sizeof(int32_t) * 4 * leaves));
  leafCount = leaves;
  for (Page *p = firstPage; p; p = p->next)
    pages[pageCount++] = p;
  for (int t = 0; t < 2; t++)
  {
    int32_t *tree = room + size_t(t) * 2 * leafCount;
    for (uint32_t i = 0; i < leafCount; i++)
      tree[leafCount + i] = i < pageCount ? page_room(pages[i], t == 1) : INT32_MIN;
    for (uint32_t node = leafCount - 1; node >= 1; node--)
      tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
  }
  hintStale = false;
  setHint(pageCount ? pageCount - 1 : 0);
}

void DataBlockNM::flushHint()
{
  if (hintStale)
  {
    hintStale = false;
    updateRoom(hint);
  }
}

void DataBlockNM::setHint(uint32_t i)
{
  hint = i;
  // The highest leaf of pages 0 .. i-1, per tree.
  for (int t = 0; t < 2; t++)
  {
    const int32_t *tree = room + size_t(t) * 2 * leafCount;
    int32_t m = INT32_MIN;
    for (uint32_t l = leafCount, r = leafCount + i; l < r; l /= 2, r /= 2)
    {
      if (l & 1)
        m = std::max(m, tree[l++]);
      if (r & 1)
        m = std::max(m, tree[--r]);
    }
    maxBefore[t] = m;
  }
}

int64_t DataBlockNM::firstFitFast(int t, int64_t need)
{
  if (hint < pageCount && need > maxBefore[t] && page_room(pages[hint], t == 1) >= need)
    return int64_t(hint);
  flushHint();
  const int64_t i = firstFit(t, need);
  if (i >= 0)
    setHint(uint32_t(i));
  return i;
}

void DataBlockNM::appendPageToTable(Page *p)
{
  if (pageCount + 1 >= leafCount)
  {
    rebuildPageTable(); // the list already holds p
    return;
  }
  flushHint();
  pages[pageCount++] = p;
  updateRoom(pageCount - 1);
  // A page is added when no page has the room asked for: it is the first fit.
  setHint(pageCount - 1);
}

int64_t DataBlockNM::firstFit(int t, int64_t need) const
{
  if (!leafCount)
    return -1;
  const int32_t *tree = room + size_t(t) * 2 * leafCount;
  if (tree[1] < need)
    return -1;
  uint32_t node = 1;
  while (node < leafCount)
    node = tree[2 * node] >= need ? 2 * node : 2 * node + 1;
  return int64_t(node - leafCount);
}

void *DataBlockNM::allocFromPages(size_t n)
{
  // First page (in list order) where used <= PAGE_SIZE - 1 and used + n < capacity.
  const int64_t i = n > INT32_MAX ? -1 : firstFitFast(0, int64_t(n));
  Page *p = i >= 0 ? pages[i] : newPage(uint32_t(std::max<size_t>(n + 1, PAGE_SIZE)));
  char *out = p->data() + p->used;
  p->used += uint32_t(n);
  p->data()[p->used] = char(0xFF);
  noteUsed(i >= 0 ? uint32_t(i) : pageCount - 1);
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
    Page *p = pageByNumber(old_id / PAGE_SIZE);
    const uint32_t ofs = old_id % PAGE_SIZE;
    if (p && ofs < p->used)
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

  // First page (in list order) whose 4-aligned free start pos has pos <= PAGE_SIZE - 1
  // and pos + s < capacity.
  const uint32_t s = (n + 3) & ~3u;
  int64_t i = firstFitFast(1, int64_t(s));
  Page *p;
  uint32_t pos = 0;
  if (i >= 0)
  {
    p = pages[i];
    pos = (p->used + 3) & ~3u;
  }
  else
  {
    p = newPage(std::max<uint32_t>(len + 5, PAGE_SIZE));
    i = int64_t(pageCount) - 1;
  }
  char *dst = p->data() + pos;
  memcpy(dst, text, n);
  memset(dst + n, 0, s - n);
  p->used = pos + s;
  p->data()[p->used] = char(0xFF);
  noteUsed(uint32_t(i));
  return uint32_t(i + 1) * PAGE_SIZE + pos;
}

const char *DataBlockNM::getString(uint32_t id) const
{
  if (id == 0)
    return "";
  const Page *p = pageByNumber(id / PAGE_SIZE);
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
  for (int left = page_bytes; left > 0;)
  {
    uint32_t sz = uint32_t(std::min<int>(left, int(PAGE_SIZE)));
    newPage(sz);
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
