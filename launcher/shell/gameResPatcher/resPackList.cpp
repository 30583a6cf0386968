/*
 * Reads the game's pack list, checks each listed texture-pack and resource-pack name as a path
 * inside the pack folder, and appends the record read from each opened pack or header copy.
 * make_pack_path checks a name both as written and after simplification, so the path the file API
 * sees still lies inside the folder. A bad name, a skipped pack or a file that fails to open drops
 * only that pack, while cancellation ends the whole load with false.
 */
#include "launcher/shell/gameResPatcher/resPackList.h"

#include <cstring>

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/fileStreams.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

namespace
{
// Appends, in param order, the values of the "pack" params that are strings. A missing block, or a
// block where the name "pack" is never used, adds nothing.
void collect_block(const DataBlock *blk, std::vector<std::string> &names)
{
  if (!blk)
    return;
  const int pack_id = blk->getNameId("pack");
  if (pack_id < 0)
    return;
  for (int i = 0; i < blk->paramCount(); i++)
    if (blk->getParamNameId(i) == pack_id && blk->getParamType(i) == TYPE_STRING)
      names.emplace_back(blk->getStrByIndex(i));
}

// A name stays inside the pack folder and names a file there: not absolute, no ".." part, and a
// last part that is neither empty nor ".".
bool name_stays_inside(const char *name)
{
  // A leading slash or backslash, or a colon anywhere (such as a drive letter), rejects the name.
  if (!*name || *name == '/' || *name == '\\' || strchr(name, ':'))
    return false;
  const char *part = name;
  // Splits on either slash: "a/../b" fails at "..", "a/" fails on its empty last part, and "a/./b"
  // passes because "." is rejected only as the last part.
  for (const char *c = name;; c++)
    if (*c == '/' || *c == '\\' || !*c)
    {
      const size_t len = size_t(c - part);
      if (len == 2 && part[0] == '.' && part[1] == '.')
        return false;
      if (!*c)
        return len > 0 && !(len == 1 && part[0] == '.');
      part = c + 1;
    }
}

std::string simplified(std::string path)
{
  // simplify_path works in place on a nul-terminated buffer, and the resize below drops what it
  // cut.
  path.push_back('\0');
  simplify_path(path.data());
  path.resize(strlen(path.c_str()));
  return path;
}
} // namespace

void collect_res_pack_names(const DataBlock &list, std::vector<std::string> &dxp_names, std::vector<std::string> &grp_names)
{
  collect_block(list.getBlockByName("ddsxTexPacks"), dxp_names);
  collect_block(list.getBlockByName("gameResPacks"), grp_names);
}

std::string prepare_pack_folder(const char *pack_folder)
{
  std::string folder = simplified(pack_folder ? pack_folder : "");
  if (folder.empty())
    folder = "./";
  if (folder.back() != '/' && folder.back() != '\\')
    folder.push_back('/');
  return folder;
}

bool make_pack_path(const std::string &prepared_folder, const char *name, std::string &path)
{
  if (!name_stays_inside(name))
  {
    logerr("invalid pack name: %s", name);
    return false;
  }
  path = prepared_folder + name;
  // As the file API will see it (white space and quotes trimmed, "." parts dropped), the path
  // still names something inside the folder.
  std::string folder = simplified(prepared_folder);
  // The prefix test needs the trailing '/': with folder "res/" and name "x", the simplified path
  // "res/x" matches and its rest "x" passes.
  if (!folder.empty() && folder.back() != '/')
    folder.push_back('/');
  const std::string simple = simplified(path);
  if (simple.size() <= folder.size() || simple.compare(0, folder.size(), folder) != 0 || !name_stays_inside(simple.c_str() + folder.size()))
  {
    logerr("invalid pack name: %s", name);
    return false;
  }
  // The unsimplified path is measured because it, with "cache.bin" appended, is the name that gets
  // opened.
  if (path.size() > size_t(GAME_RES_PACK_PATH_MAX))
  {
    logerr("pack path too long: %s", path.c_str());
    return false;
  }
  return true;
}

bool load_res_pack_list(const char *list_path, const char *pack_folder, std::vector<std::unique_ptr<GrpPackInfo>> &grp,
  std::vector<std::unique_ptr<DxpPackInfo>> &dxp, bool header_copies, IGameResPatchProgressBar *progress)
{
  DataBlock list;
  if (!list.load(list_path))
  {
    logerr("cannot load res pack list: %s", list_path);
    return false;
  }
  const std::string folder = prepare_pack_folder(pack_folder);
  std::vector<std::string> names[2];
  collect_res_pack_names(list, names[0], names[1]);
  const PackSource source = header_copies ? PackSource::HEADER_COPY : PackSource::INSTALLED;

  for (int kind = 0; kind < 2; kind++) // texture packs, then resource packs
    for (const std::string &name : names[kind])
    {
      // Records appended before cancellation stay in grp and dxp.
      if (progress && progress->isCancelled())
        return false;
      std::string path;
      if (!make_pack_path(folder, name.c_str(), path))
        continue;
      if (progress && progress->isPackSkipped(path.c_str()))
      {
        debug("skipped %s", path.c_str());
        continue;
      }
      std::string open_name = header_copies ? path + "cache.bin" : path;
      FullFileLoadCB in(open_name.c_str());
      if (!in.fileHandle)
      {
        logerr("failed to open %s", open_name.c_str());
        continue;
      }
      const int64_t len = file_length(in.fileHandle);
      // The record keeps the path under which the pack itself lies, simplified.
      path = simplified(path);
      if (kind == 0)
      {
        if (auto p = read_dxp_pack(in, len, source, path.c_str()))
          dxp.push_back(std::move(p));
      }
      else if (auto p = read_grp_pack(in, len, source, path.c_str()))
        grp.push_back(std::move(p));
    }
  debug("loaded %d grp(s) and %d dxp(s) from %s", int(grp.size()), int(dxp.size()), list_path);
  return true;
}
