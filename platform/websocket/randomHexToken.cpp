/*
 * Reads bytes from getrandom until the buffer is full, then writes each byte as two lower-case hex
 * digits, high half first.
 */
#include "platform/websocket/randomHexToken.h"

#include <sys/random.h>

namespace websocket
{
std::string randomHexToken(size_t bytes)
{
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes)
  {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    // A failed or empty read drops the whole token rather than returning a partial one.
    if (n <= 0)
      return {};
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw)
  {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}
}  // namespace websocket
