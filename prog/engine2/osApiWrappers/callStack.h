#pragma once
// Capturing the current call stack and rendering it as text.

// Fills max entries with all-ones, then stores up to max return addresses (skip is ignored).
void capture_call_stack(void **frames, int max, int skip = 0);
void clear_call_stack(void **frames, int count);
// "Call stack (%d frames):\n" and "  %s\n" per frame (up to the first all-ones entry),
// cut silently when out is full; "n/a" for null frames. Returns out.
const char *call_stack_to_text(char *out, int size, void **frames, int max);
