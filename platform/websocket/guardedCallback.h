// A guard for the callbacks a local web server's threads call (CivetWeb's request, WebSocket
// and log handlers): the server's threads are C code, so an exception must never leave a
// callback. `guarded` runs the callback's body and answers its result, or `fallback` when the
// body throws; for a body that answers nothing, what it throws is dropped. Usable from any
// thread.
#pragma once

namespace websocket
{
template <typename F>
int guarded(F &&f, int fallback) noexcept
{
  try
  {
    return f();
  }
  catch (...)
  {
    return fallback;
  }
}

template <typename F>
void guarded(F &&f) noexcept
{
  try
  {
    f();
  }
  catch (...)
  {
  }
}
}  // namespace websocket
