/*
 * Records return addresses into a caller's array and renders them as text through the bounded
 * BufWriter. capture_call_stack fills unused entries with an all-ones value, and
 * call_stack_to_text counts frames only up to the first such entry.
 */
#include "prog/engine2/osApiWrappers/callStack.h"
#include "prog/engine2/osApiWrappers/console.h"
#include <execinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void *const NO_FRAME = (void *)~uintptr_t(0);

void clear_call_stack(void **frames, int count)
{
  for (int i = 0; i < count; i++)
    frames[i] = NO_FRAME;
}

void capture_call_stack(void **frames, int max, int /*skip*/)
{
  if (!frames || max <= 0)
    return;
  clear_call_stack(frames, max);
  backtrace(frames, max);
}

const char *call_stack_to_text(char *out, int size, void **frames, int max)
{
  if (!out || size <= 0)
    return out;
  out[0] = 0;
  if (!frames)
  {
    BufWriter w{out, size};
    buf_writer_append(&w, "n/a", 3);
    return out;
  }
  int n = 0;
  while (n < max && frames[n] != NO_FRAME)
    n++;
  BufWriter w{out, size};
  buf_writer_printf(&w, "Call stack (%d frames):\n", n);
  // backtrace_symbols returns one malloc'd block, so the single free below releases every string;
  // when it returns null, each frame prints as "?".
  char **symbols = n > 0 ? backtrace_symbols(frames, n) : nullptr;
  for (int i = 0; i < n && w.room > 0; i++)
    buf_writer_printf(&w, "  %s\n", symbols ? symbols[i] : "?");
  free(symbols);
  return out;
}
