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
  for (const char *tag : {"<script", "<iframe", "<object", "<embed", "<style", "<link", "<svg"})
    if (lower.find(tag) != std::string::npos)
      abort();
  return 0;
}
