// Counts what this test program allocates: the bytes held now, the most held at once
// since the last reset, and the largest single block, so that a test can bound how
// many whole copies of an answer live at once. Under AddressSanitizer every block
// counts (its allocator hooks); otherwise only what goes through operator new (the
// parsers' documents use malloc and are then not seen).
#pragma once

#include <cstddef>

namespace allocmeter
{
// Starts a new window: the peak becomes what is held now, the largest block 0.
void reset();
size_t current();
size_t peak();
size_t largest();
// Whether blocks from malloc count too.
bool countsMalloc();
} // namespace allocmeter
