// The check of downloaded update archives on arbitrary bytes: it ends, and an archive it passes
// has only entries whose names stay inside the folder they are unpacked or mounted into, and a
// top-level version text it can read.
#include "launcher/script_api/archiveVersion.h"
#include "launcher/shell/updateArchiveCheck.h"
#include "vyplex/downloader/vydSafePath.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const std::vector<uint8_t> bytes(data, data + size);
  std::string detail;
  if (check_update_archive_bytes(bytes, true, detail) != UpdateArchiveFault::None)
    return 0;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
  if (!archive)
    std::abort(); // it passed the check, so it opens
  std::string version;
  if (read_archive_version(archive, version) != ArchiveVersionRead::Read)
    std::abort();
  const VyPath root("/nonexistent-fuzz-root/app");
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || !st.name)
      continue;
    std::string name;
    bool isFolder = false;
    VyPath target;
    if (!update_entry_name(st.name, name, isFolder) || !vyd_path_inside(root, name, target))
      std::abort();
    const std::string &t = target.str();
    if (t.compare(0, root.str().size() + 1, root.str() + "/") != 0 || t.find("/../") != std::string::npos)
      std::abort();
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return 0;
}
