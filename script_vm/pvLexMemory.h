// Where the lexer's buffers get their memory: the allocation context of the VM that owns the
// compilation. Every release states the block's size, as the context requires.
#pragma once

#include <cstddef>

struct PVSharedState;
struct PVAllocContext;

// The allocation context of a shared state; null (the script-VM allocator) for a null state.
PVAllocContext *pv_lex_alloc_context(PVSharedState *ss);

void *pv_lex_malloc(PVAllocContext *ctx, size_t size);
void *pv_lex_realloc(PVAllocContext *ctx, void *block, size_t old_size, size_t new_size);
void pv_lex_free(PVAllocContext *ctx, void *block, size_t size);
