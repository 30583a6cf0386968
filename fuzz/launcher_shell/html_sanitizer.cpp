// HTML fragments from outside sources (news, translations) before they reach the page: the
// sanitiser never crashes, and its output names no element that runs or embeds something.
#include "launcher/shell/htmlSanitizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string out = sanitize_html_fragment(std::string_view(reinterpret_cast<const char *>(data), size));
  std::string lower = out;
  for (char &c : lower)
    c = char(tolower(static_cast<unsigned char>(c)));
  // A tag of that name (not a longer custom name that begins with it).
  for (std::string tag : {"<script", "<iframe", "<object", "<embed", "<style", "<link", "<svg"})
    for (size_t at = lower.find(tag); at != std::string::npos; at = lower.find(tag, at + 1))
    {
      char next = at + tag.size() < lower.size() ? lower[at + tag.size()] : '\0';
      if (!isalnum(static_cast<unsigned char>(next)) && next != '-' && next != '_' && next != ':')
        abort();
    }
  return 0;
}
