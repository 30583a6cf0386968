// Reads arbitrary bytes as the game's pack list ("resPacks.blk", text or binary BLK), collects the
// listed pack names and builds their pack paths: every accepted path must stay inside the pack
// folder and within the length the patcher allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/engine_blk/blk_fuzz_set_up.h"
#include "launcher/shell/gameResPatcher/resPackList.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  blk_fuzz_set_up_without_includes();
  if (size > (1 << 16))
    return 0;
  BlkFuzzDropReports pipe;
  DataBlock::ErrorPipeScope scope(&pipe);
  DataBlock list;
  InPlaceMemLoadCB in(data, int(size));
  if (!list.loadFromStream(in, "resPacks.blk", 128))
    return 0;
  std::vector<std::string> names[2];
  collect_res_pack_names(list, names[0], names[1]);
  const std::string folder = prepare_pack_folder("/game/res");
  for (const auto &kind : names)
    for (const std::string &n : kind)
    {
      std::string path;
      if (!make_pack_path(folder, n.c_str(), path))
        continue;
      // Simplified as the file API does, the path still lies in the folder.
      std::string simple = path;
      simplify_path(simple.data());
      simple.resize(strlen(simple.c_str()));
      if (path.size() > size_t(GAME_RES_PACK_PATH_MAX) || simple.compare(0, folder.size(), folder) != 0 ||
          simple.size() == folder.size())
        abort();
    }
  return 0;
}
