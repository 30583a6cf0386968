// Counts what this test program allocates: the bytes held now, the most held at once
// since the last reset, and the largest single block, so that a test can bound how
// many whole copies of an answer live at once. Under AddressSanitizer every block
// counts (its allocator hooks); otherwise only what a program's operator new reports
// (the session tests' own, allocationMeterNew.cpp; the parsers' documents use malloc and
// are then not seen).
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
// A block taken and given back, for a program's own operator new and delete when the
// allocator hooks do not count them.
void counted(size_t size);
void released(size_t size);
} // namespace allocmeter
