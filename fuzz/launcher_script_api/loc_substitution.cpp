// "@loc:" substitution of page text: every input ends, a text without placeholder comes back
// unchanged, and nothing of a translation becomes markup: the output holds no more '<', '>',
// '"' or '\'' bytes than the input (translations are inserted as text; keys come from the
// input itself). The first input byte picks the quote-safe mode.
#include "launcher/script_api/localizedText.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace
{
const char *const TABLE = "key;English\n"
                          "a;<b>markup</b>\n"
                          "q;say \"hi\" & it's\n"
                          "plain;text\n"
                          "empty;\n"
                          "at;x@y\n";

bool load_table()
{
  InPlaceMemLoadCB stream(TABLE, int(strlen(TABLE)));
  return load_loc_table_from_stream(stream, "English");
}

size_t count(std::string_view s, char c) { return size_t(std::count(s.begin(), s.end(), c)); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool loaded = load_table();
  if (!loaded || size == 0)
    return 0;
  const bool quoteSafe = data[0] & 1;
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  localize_text(in, quoteSafe);
  std::string_view out = localized_text_result();
  if (in.find("@loc:") == std::string_view::npos && out != in)
    abort();
  for (char c : {'<', '>', '"', '\''})
    if (count(out, c) > count(in, c))
      abort();
  return 0;
}
