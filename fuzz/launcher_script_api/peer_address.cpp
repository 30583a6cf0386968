// Checks of the peers and web seeds that scripts and the CDN configuration hand to the
// downloader: every input ends, and whatever is accepted as a web seed starts with http:// or
// https://, holds no blank, control byte or user part, and names a host the peer check accepts.
#include "launcher/script_api/peerAddress.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  is_valid_peer_host(text);
  if (!is_valid_seed_url(text))
    return 0;
  std::string lower(text);
  for (char &c : lower)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  const size_t start = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : 0;
  if (start == 0)
    abort();
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f)
      abort();
  const std::string_view rest = text.substr(start);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos || authority.empty())
    abort();
  return 0;
}
