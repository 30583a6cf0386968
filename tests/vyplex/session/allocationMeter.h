// Counts what this test program takes through operator new: the bytes held now, the
// most held at once since the last reset, and the largest single block. The session's
// answer handlers and body buffer allocate through it, so a test can bound how many
// whole copies of an answer live at once.
#pragma once

#include <cstddef>

namespace allocmeter
{
// Starts a new window: the peak becomes what is held now, the largest block 0.
void reset();
size_t current();
size_t peak();
size_t largest();
} // namespace allocmeter
