// Fuzzes the lenient JSON reader and checks that every tree it produces without floats
// or nulls writes as JSON that reads back to the same text.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyJsoner.h"
#include "vyplex/base/vyLog.h"

#include "fuzz/vyplex_base/rewriteCheck.h"

#include <cstdlib>
#include <string>

namespace
{
// Floats and empty members (JSON null inside a container) cannot be written.
bool unwritable(const VyParserVal &v)
{
  if (v.empty() || v.isFloat())
    return true;
  for (const VyParserVal &item : v.getArray())
    if (unwritable(item))
      return true;
  for (const auto &kv : v.getDict())
    if (unwritable(kv.second))
      return true;
  return false;
}

void quiet(const char *) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once = (vy_log_set_sink(&quiet), vy_log_sink_newline = false, true);
  (void)once;
  VyParserVal::Bytes input(data, data + size);
  VyJsoner coder;
  if (!coder.parse(input) || coder.root.empty())
    return 0;
  (void)coder.root["no such key"].toString();
  std::string first;
  bool written = coder.write(first);
  if (written == unwritable(coder.root))
    std::abort(); // exactly the unwritable trees refuse to be written
  if (!written)
    return 0;
  check_rewrite_is_stable<VyJsoner>(first);
  return 0;
}
