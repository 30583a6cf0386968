/*
 * Validates an update archive in two passes. The first normalises and checks each readable entry's
 * name, rejects Unix symlink entries, and stops at the first bad one. The second, if asked, reads
 * the version file. check_update_archive_bytes wraps a byte buffer as a libzip source and opens it
 * read-only with consistency checks. It then runs the same check and discards the archive.
 */
#include "launcher/shell/updateArchiveCheck.h"

#include "launcher/script_api/archiveVersion.h"
#include "vyplex/downloader/vydSafePath.h"

#include <sys/stat.h>

bool update_entry_name(const char *raw, std::string &name, bool &isFolder)
{
  if (!raw)
    return false;
  std::string n = raw;
  // Backslashes are folded first, so "a\..\b" is judged as "a/../b".
  for (char &c : n)
    if (c == '\\')
      c = '/';
  isFolder = !n.empty() && n.back() == '/';
  // Example: "docs//" gives "docs" with isFolder true; whether what is left is acceptable is
  // decided by vyd_is_safe_relative.
  while (!n.empty() && n.back() == '/')
    n.pop_back();
  if (!vyd_is_safe_relative(n))
    return false;
  name = std::move(n);
  return true;
}

bool update_entry_is_link(zip_t *archive, zip_uint64_t index)
{
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
    return false;
  // The upper 16 bits of the external attributes hold the Unix mode, and its type bits are
  // compared with the link type.
  return (mode_t(attributes >> 16) & S_IFMT) == S_IFLNK;
}

UpdateArchiveFault check_update_archive(zip_t *archive, bool needVersion, std::string &detail)
{
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries without a valid name or size are never unpacked nor mounted.
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || !st.name)
      continue;
    std::string name;
    bool isFolder = false;
    if (!update_entry_name(st.name, name, isFolder) || update_entry_is_link(archive, zip_uint64_t(i)))
    {
      // detail receives the raw name as stored, before backslash folding.
      detail = st.name;
      return UpdateArchiveFault::UnsafeEntry;
    }
  }
  if (!needVersion)
    return UpdateArchiveFault::None;
  std::string version;
  // Each result other than Read sets its own detail and falls through to NoVersion.
  switch (read_archive_version(archive, version))
  {
    case ArchiveVersionRead::Read: return UpdateArchiveFault::None;
    case ArchiveVersionRead::NoEntry: detail = "no version.txt"; break;
    case ArchiveVersionRead::OpenFailed: detail = "version.txt can't be opened"; break;
    case ArchiveVersionRead::ShortRead: detail = "version.txt can't be read"; break;
  }
  return UpdateArchiveFault::NoVersion;
}

UpdateArchiveFault check_update_archive_bytes(const std::vector<uint8_t> &bytes, bool needVersion,
  std::string &detail)
{
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source)
  {
    zip_error_fini(&error);
    return UpdateArchiveFault::Unreadable;
  }
  zip_t *archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    // On open failure the source is still the caller's and is freed here; after success,
    // zip_discard releases it together with the archive.
    zip_source_free(source);
    zip_error_fini(&error);
    return UpdateArchiveFault::Unreadable;
  }
  const UpdateArchiveFault fault = check_update_archive(archive, needVersion, detail);
  zip_discard(archive);
  zip_error_fini(&error);
  return fault;
}
