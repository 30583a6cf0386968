// The manifest update's reading of a fetched manifest on any bytes: it ends, and whatever it
// accepts is safe to hand on: every patch folder is a non-empty relative name that stays inside
// the game folder, every folder patch has data and folders, and no patch is too large for the
// patcher. Without patches asked for, none come back.
#include "launcher/script_api/vypUpdateManifest.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydSafePath.h"

#include <climits>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = (vy_log_set_sink(nullptr), true);
  (void)quiet;
  VypUpdateManifest out;
  if (!read_vyp_update_manifest(data, size, true, out))
    return 0;
  if (out.resPatch.size() > size_t(INT_MAX))
    std::abort();
  for (const VypFolderPatch &p : out.folderPatches)
  {
    if (p.data.empty() || p.folders.empty() || p.data.size() > size_t(INT_MAX))
      std::abort();
    for (const std::string &f : p.folders)
      if (f.empty() || !vyd_is_safe_relative(f))
        std::abort();
  }
  VypUpdateManifest without;
  if (!read_vyp_update_manifest(data, size, false, without) || !without.resPatch.empty() || !without.folderPatches.empty())
    std::abort();
  return 0;
}
