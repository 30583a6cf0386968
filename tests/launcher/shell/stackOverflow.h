// A crash on purpose for the tests of the crash handlers: the calling thread uses up its stack.
#pragma once

namespace shelltest
{
// Goes deeper until the stack is used up (the depth only looks bounded to the compiler).
inline volatile long g_overflowDepth = 1L << 40;

inline int recurse(volatile char *previous, long depth)
{
  volatile char frame[2048];
  frame[0] = previous ? previous[0] : 1;
  if (depth <= 0)
    return frame[0];
  return recurse(frame, depth - 1) + frame[0];
}

inline int overflow_stack() { return recurse(nullptr, g_overflowDepth); }
} // namespace shelltest
