/*
 * Finds the first entry named "version.txt" (case ignored) that has a valid name and size, and
 * reads it whole into a trimmed version text; the result tells whether it was read, absent,
 * unopenable, too large or short.
 */
#include "launcher/script_api/archiveVersion.h"

#include "vyplex/base/vyStrings.h"

#include <strings.h>
#include <vector>

ArchiveVersionRead read_archive_version(zip_t *archive, std::string &version)
{
  // A negative count on error runs no iteration, so NoEntry is returned.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0)
      continue;
    if ((st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0 || !st.name)
      continue;
    if (strcasecmp(st.name, "version.txt") != 0)
      continue;
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry)
      return ArchiveVersionRead::OpenFailed;
    // The declared size sizes no buffer beyond the cap: a version text is a few bytes.
    if (st.size > kArchiveVersionMaxSize)
    {
      zip_fclose(entry);
      return ArchiveVersionRead::ShortRead;
    }
    // One byte more than declared is requested: declared 5 but 6 present gives got 6, which is
    // ShortRead.
    std::vector<char> bytes(size_t(st.size) + 1);
    const zip_int64_t got = zip_fread(entry, bytes.data(), bytes.size());
    zip_fclose(entry);
    if (got != zip_int64_t(st.size))
      return ArchiveVersionRead::ShortRead;
    version = vy_trim_bytes(std::string_view(bytes.data(), size_t(got)));
    return ArchiveVersionRead::Read;
  }
  return ArchiveVersionRead::NoEntry;
}
