#include "script_vm/pvLexMemory.h"

#include "prog/engine2/memory/memAlloc.h"

// Until the VM's own allocation context is linked in, a null context stands for "no pools":
// every request goes to the engine's script-VM allocator, which is what the context does with
// a null context too.
PVAllocContext *pv_lex_alloc_context(PVSharedState *) { return nullptr; }

static IMemAlloc *lex_allocator() { return script_allocator; }

void *pv_lex_malloc(PVAllocContext *, size_t size) { return lex_allocator()->alloc(size ? size : 1); }

void *pv_lex_realloc(PVAllocContext *, void *block, size_t, size_t new_size)
{
  return lex_allocator()->realloc(block, new_size ? new_size : 1);
}

void pv_lex_free(PVAllocContext *, void *block, size_t)
{
  if (block)
    lex_allocator()->free(block);
}
