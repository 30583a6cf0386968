/*
 * Divides a per-thread block of TLS_BLOCK_SIZE bytes into slots. tls_reserve hands out aligned
 * offsets from one process-wide counter, and tls_get returns the calling thread's block plus an
 * offset, allocating the zero-filled block on its first use. One pthread key, created once, holds
 * each thread's block.
 */
#include "prog/engine2/osApiWrappers/threadLocal.h"
#include "prog/engine2/osApiWrappers/log.h"
#include <pthread.h>
#include <stdlib.h>

static pthread_key_t tls_key;
static pthread_once_t tls_key_once = PTHREAD_ONCE_INIT;
static int32_t tls_used = 0;
static int32_t tls_slots = 0;

// free is the key's destructor, so a thread's block is released when that thread ends.
static void tls_make_key() { pthread_key_create(&tls_key, free); }

bool tls_layout_reserve(int32_t *used, int32_t *slots, int64_t *slot, int size)
{
  // Aligns to the largest power of two up to 16 that does not exceed size. With used 5, size 4
  // gives offset 8 and end 12, and size 24 aligns to 16.
  int align = size >= 16 ? 16 : size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
  int offset = (*used + align - 1) / align * align;
  int end = offset + (size < 1 ? 1 : size);
  if (end > TLS_BLOCK_SIZE)
  {
    *slot = -1;
    return false;
  }
  *slot = offset;
  *used = end;
  (*slots)++;
  return true;
}

void tls_reserve(int64_t *slot, int size)
{
  pthread_once(&tls_key_once, tls_make_key);
  // pthread_once makes sure the key exists before any block is handed out.
  if (!tls_layout_reserve(&tls_used, &tls_slots, slot, size))
    logerr("no more TLS space, %d bytes total used for %d keys", TLS_BLOCK_SIZE, tls_slots);
}

void *tls_get(int64_t offset)
{
  if (offset < 0 || offset >= TLS_BLOCK_SIZE)
    return nullptr;
  pthread_once(&tls_key_once, tls_make_key);
  void *block = pthread_getspecific(tls_key);
  if (!block)
  {
    block = calloc(1, TLS_BLOCK_SIZE);
    if (!block)
      return nullptr;
    pthread_setspecific(tls_key, block);
  }
  return (char *)block + offset;
}
