#include "vyplex/downloader/vydLoadLimits.h"

#include <algorithm>
#include <climits>

lt::load_torrent_limits vyd_load_limits(size_t bytes)
{
  lt::load_torrent_limits limits;
  const int size = int(std::min<size_t>(bytes, size_t(INT_MAX)));
  // Every bencoded item takes at least two bytes ("0:", "le"), every piece digest
  // twenty: the size bounds both. The defaults stay as the floor.
  limits.max_buffer_size = std::max(limits.max_buffer_size, size);
  limits.max_decode_tokens = std::max(limits.max_decode_tokens, size / 2 + 1);
  limits.max_pieces = std::max(limits.max_pieces, size / 20 + 1);
  return limits;
}
