/*
 * Copies texts into chunks that are only appended to: place carves rounded room from the head
 * chunk, intern answers an existing equal copy or places a new terminated one, and clear frees
 * every chunk at once.
 */
#include "prog/engine2/coreUtil/localization/locTextPool.h"

#include "prog/engine2/memory/memAlloc.h"

#include <cstring>

char *LocTextPool::place(size_t bytes)
{
  // Rounds up to a multiple of 4, e.g. 5 bytes become 8, so each following text starts at a 4-byte
  // offset.
  bytes = (bytes + 3) & ~size_t(3);
  if (!head || head->size - head->used < bytes)
  {
    // A text larger than a chunk gets a chunk of its own behind the current one, so the
    // current chunk's free room is not abandoned.
    size_t size = bytes > CHUNK_SIZE ? bytes : CHUNK_SIZE;
    Chunk *c = (Chunk *)default_allocator->alloc(sizeof(Chunk) + size);
    c->size = size;
    c->used = 0;
    if (head && size == bytes && bytes > CHUNK_SIZE)
    {
      c->next = head->next;
      head->next = c;
      c->used = bytes;
      usedBytes += bytes;
      return c->data();
    }
    c->next = head;
    head = c;
  }
  char *p = head->data() + head->used;
  head->used += bytes;
  usedBytes += bytes;
  return p;
}

const char *LocTextPool::intern(const char *text, size_t len)
{
  auto it = texts.find(std::string_view(text, len));
  if (it != texts.end())
    return it->data();
  char *p = place(len + 1);
  memcpy(p, text, len);
  p[len] = 0;
  // The set's view points into the pool's own copy, so it lives as long as the chunks.
  texts.insert(std::string_view(p, len));
  return p;
}

const char *LocTextPool::intern(const char *text) { return intern(text, strlen(text)); }

void LocTextPool::clear()
{
  texts.clear();
  while (head)
  {
    Chunk *n = head->next;
    default_allocator->free(head);
    head = n;
  }
  usedBytes = 0;
}
