// The game's pack list file ("resPacks.blk"): the texture packs of its first "ddsxTexPacks" block
// and the resource packs of its first "gameResPacks" block, each a string param "pack" naming a
// pack relative to the pack folder. load_res_pack_list reads the listed packs into records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/script_api/gameResPatchProgress.h"
#include "launcher/shell/gameResPatcher/gameResPackInfo.h"

class DataBlock;

// Longest pack path the patcher accepts: the name of the pack's header copy ("cache.bin"
// appended) must still fit the file API's 515 characters.
inline constexpr int GAME_RES_PACK_PATH_MAX = 515 - 9;

// The pack names of the list, texture packs first, in param order.
void collect_res_pack_names(const DataBlock &list, std::vector<std::string> &dxp_names, std::vector<std::string> &grp_names);

// The pack folder as pack paths begin: simplified, "./" when that leaves nothing, "/" appended.
std::string prepare_pack_folder(const char *pack_folder);

// The pack path of a listed name in the prepared folder; false (logged) when the name would lead
// out of the folder (absolute, a ".." part, empty) or the path is longer than GAME_RES_PACK_PATH_MAX.
bool make_pack_path(const std::string &prepared_folder, const char *name, std::string &path);

// Appends the records of the listed packs: header_copies false reads the installed packs,
// true the copies of the new packs' heads and headers ("cache.bin" appended to each pack path,
// found in the mounted image). False when the list cannot be loaded or the run was cancelled.
bool load_res_pack_list(const char *list_path, const char *pack_folder, std::vector<std::unique_ptr<GrpPackInfo>> &grp,
  std::vector<std::unique_ptr<DxpPackInfo>> &dxp, bool header_copies, IGameResPatchProgressBar *progress);
