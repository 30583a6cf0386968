#pragma once
// Per-thread 1024-byte block in which modules reserve slots at static initialisation.
#include <stdint.h>

constexpr int TLS_BLOCK_SIZE = 1024;

// Reserves size bytes (aligned by size) and stores the byte offset in *slot, or -1 when full.
void tls_reserve(int64_t *slot, int size);
// The layout rule behind tls_reserve, on a given reservation state (used bytes, slot count).
// Returns false (and leaves the state) when the slot would end beyond the block.
bool tls_layout_reserve(int32_t *used, int32_t *slots, int64_t *slot, int size);
// The calling thread's block plus offset (the block is created zero-filled on first use);
// null for an offset outside the block (so also for -1).
void *tls_get(int64_t offset);
