// Configuration text of any bytes: the parser ends, and what it stores is well formed.
#include "vyplex/base/vyConfigParser.h"
#include "vyplex/base/vyLog.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = (vy_log_set_sink(nullptr), true);
  (void)quiet;
  std::vector<uint8_t> text(data, data + size);
  VyConfig::Map map;
  // Includes resolve under a folder that does not exist, so no file is ever read.
  VyConfigParser().parse(text, map, VyPath("/nonexistent-vy-fuzz"));
  for (const auto &entry : map)
  {
    if (entry.first.empty() || entry.second.empty())
      abort();
    for (const std::string &value : entry.second)
      if (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        abort(); // trailing blanks are always cut
  }
  return 0;
}
