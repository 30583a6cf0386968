// Feeds arbitrary bodies to the JSON dump with the credential key table and checks that
// the dump stays within its bounds.
#include "vyplex/base/vyLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
size_t produced = 0;
void count_sink(const char *text) { produced += strlen(text); }

const VyLogMaskKey partial[] = {{"jwt", 0}, {"login", 0}, {"token", 2}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    vy_log_set_sink(&count_sink);
    return true;
  }();
  (void)init;
  if (size > 0xffffffffu)
    return 0;
  for (int table = 0; table < 2; ++table)
  {
    produced = 0;
    if (table == 0)
      vy_log_json(data, uint32_t(size), vy_log_credential_keys, vy_log_credential_key_count);
    else
      vy_log_json(data, uint32_t(size), partial, 3);
    // At most 1024 characters plus one replacement text (key name and a byte count) and
    // the final newline.
    if (produced > 1024 + 64 + 1)
      abort();
  }
  return 0;
}
