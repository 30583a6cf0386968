// The zip walk on arbitrary archives, opened from memory: it ends, and every member it
// hands on has a destination inside the folder. Members are read, never written, so
// the target leaves no files behind.
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydZipWalk.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = (vy_log_set_sink(nullptr), true);
  (void)quiet;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(data, size, 0, &error);
  if (!source)
    return 0;
  zip_t *archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    zip_source_free(source);
    zip_error_fini(&error);
    return 0;
  }
  // A folder that does not exist: the link checks find nothing on disk.
  const VyPath root("/nonexistent-fuzz-root/game");
  const std::string prefix = root.str() + "/";
  vyd_walk_zip(archive, "fuzz.zip", root, nullptr,
    [&](zip_file_t *entry, const VyPath &dest, const zip_stat_t &) {
      const std::string &d = dest.str();
      if (d.compare(0, prefix.size(), prefix) != 0 || d.find("/../") != std::string::npos ||
          d.find("/./") != std::string::npos || d.find('\\') != std::string::npos)
        std::abort();
      char buffer[65536];
      size_t total = 0;
      zip_int64_t n;
      while (total < (1u << 20) && (n = zip_fread(entry, buffer, sizeof buffer)) > 0)
        total += size_t(n);
      return true;
    },
    nullptr);
  zip_discard(archive);
  zip_error_fini(&error);
  return 0;
}
