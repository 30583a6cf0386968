#pragma once
// The name map shared by all blocks of one DataBlock tree: the hashed name map
// of block and param names, plus the string pages that hold those names, the
// tree's source name and every string param value (addressed by string id).
// It is also an allocator: names are copied into the pages through it.
#include <cstdint>
#include "prog/engine2/ioSys/hashNameMap.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/ioSys/datablk/blkArena.h"

class DataBlockNM : public HashNameMap, public IMemAlloc
{
public:
  // String page: header then `capacity` data bytes. Pages are numbered from 1
  // along the list.
  struct Page
  {
    Page *next;
    uint32_t capacity;
    uint32_t used;
    char *data() { return reinterpret_cast<char *>(this + 1); }
    const char *data() const { return reinterpret_cast<const char *>(this + 1); }
  };
  static constexpr uint32_t PAGE_SIZE = 16384;      // page-number unit of string ids
  static constexpr uint32_t FIRST_PAGE_SIZE = 1024; // page bytes a new tree starts with

  // The object itself is allocated by the caller (from the tree allocator).
  // Without an allocator the pages come from data_allocator and no page is made.
  DataBlockNM(int bucket_count, IMemAlloc *page_alloc);
  ~DataBlockNM() override;

  int addNameId(const char *name) { return HashNameMap::addNameId(name); }
  int addNameId(const char *name, size_t len, uint32_t h) { return HashNameMap::addNameId(name, len, h); }

  // Stores a text and returns its string id (0 for null or empty). With a non-zero
  // old id the text is written over the old one when it fits there.
  uint32_t storeString(const char *text, uint32_t old_id);
  // Text of a string id: "" for 0 or for an id whose page does not exist.
  const char *getString(uint32_t id) const;

  // Drops every name and page, then creates page_bytes of new pages.
  void reset(int page_bytes);
  // Shrinks the buckets and every page to its used bytes (after a load); names
  // and the source name follow a page that moves, string ids stay valid.
  void compact();

  // Source name of the last load (null when none); the text lives in the pages.
  const char *getSrcName() const { return srcName; }
  void setSrcName(const char *name);

  Page *getFirstPage() const { return firstPage; }
  IMemAlloc *getPageAllocator() const { return pageAlloc; }
  // The sub-block nodes and the arrays of every block that uses this map; freed
  // with the map.
  BlkArena &getArena() { return arena; }

  // Counted references (DObject::addRef / getRefCount): one per block that uses
  // the map. Drops one and returns true when it was the last; the caller then
  // destroys the map and returns its memory to the allocator it came from.
  bool releaseRef();

  // IMemAlloc: only alloc and tryAlloc do work (bytes from the pages); the bytes
  // are given back only by reset or destruction.
  void destroy() override {}
  bool isFull() override { return false; }
  size_t getSize(void *) override { return 0; }
  void *alloc(size_t sz) override { return allocFromPages(sz); }
  void *tryAlloc(size_t sz) override { return allocFromPages(sz); }
  void *allocAligned(size_t, size_t, void **) override { return nullptr; }
  void shrink(void *, size_t) override {}
  bool resizeInPlace(void *, size_t) override { return false; }
  void *realloc(void *, size_t) override { return nullptr; }
  void free(void *) override {}

private:
  void *allocFromPages(size_t n);
  Page *newPage(uint32_t capacity);
  void freePages();

  // Page table beside the list: the page of each page number, and for the first-fit
  // searches two max-trees over the pages' free room (unaligned for names, 4-aligned
  // for string values), so neither a store nor a read walks the list.
  Page *pageByNumber(uint32_t num) const { return (num >= 1 && num <= pageCount) ? pages[num - 1] : nullptr; }
  void appendPageToTable(Page *p);
  void updateRoom(uint32_t i);
  // Index of the first page whose room (tree 0: unaligned, 1: aligned) is at least need, or -1.
  int64_t firstFit(int tree, int64_t need) const;
  // The same, answered without the trees in the usual case: the hint page (where the
  // last full search ended) fits and every page before it has less room than need.
  // The hint page's leaves may lag behind its room until flushHint brings them up.
  int64_t firstFitFast(int tree, int64_t need);
  // After bytes were taken from page i.
  void noteUsed(uint32_t i)
  {
    if (i == hint)
      hintStale = true;
    else
      updateRoom(i);
  }
  void flushHint();
  // Page i becomes the hint; the trees must be up to date.
  void setHint(uint32_t i);
  void dropPageTable();
  void rebuildPageTable();

  const char *srcName = nullptr;
  Page *firstPage = nullptr;
  IMemAlloc *pageAlloc = nullptr;
  Page *lastPage = nullptr;
  Page **pages = nullptr;  // pages[i]: page number i + 1
  int32_t *room = nullptr; // two max-trees of 2 * leafCount nodes, leaves at leafCount..
  uint32_t pageCount = 0;
  uint32_t leafCount = 0;
  // The hint page, and per tree at least the room of every page before it (pages
  // only lose room until a compaction rebuilds the table); the hint page's leaves
  // are not up to date while hintStale is set.
  uint32_t hint = 0;
  int32_t maxBefore[2] = {INT32_MIN, INT32_MIN};
  bool hintStale = false;
  BlkArena arena;
};
