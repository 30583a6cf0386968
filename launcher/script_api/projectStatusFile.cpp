// The status file of a game project: what the downloader knows of every file of the loaded
// manifest, as BLK text in the game folder's "content" folder. Its name appends ".blk" to the
// project name, so projects "game.dev" and "game.live" never share one.
#include "launcher/script_api/downloaderProject.h"

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydSideFiles.h"

#include <map>

void DownloaderProject::saveStatus()
{
  const VyPath path = vyd_side_file_path(gamePath.join("content").join(name), ".blk");
  IVyplex2Vyp *vyp = libraryProject ? libraryProject->getVypStatus() : nullptr;
  if (!vyp)
  {
    debug("Couldn't get .vyp status for project %s", name.c_str());
    return;
  }
  DataBlock blk;
  std::map<int32_t, uint32_t> counts;
  for (uint32_t i = 0; i < vyp->size(); ++i)
  {
    const IVyplex2VypFile *file = vyp->getFile(i);
    if (!file)
      continue;
    DataBlock *entry = blk.addNewBlock("file");
    const std::string filePath = vy_to_slashes(VyPath(file->getPath() ? file->getPath() : "").str());
    entry->addStr("path", filePath.c_str());
    entry->addInt64("size", file->getSize());
    entry->addInt("status", file->getState());
    if (file->getTagCount() > 0)
    {
      DataBlock *tags = entry->addNewBlock("tags");
      for (uint32_t t = 0; t < file->getTagCount(); ++t)
        tags->addStr("tag", file->getTag(t) ? file->getTag(t) : "");
    }
    ++counts[file->getState()];
  }
  vyp->release();
  // The text goes to a new file renamed over the name: a link put in its place is
  // replaced, and nothing it points to (or another hard link of the file) is written. The
  // "content" folder may not be there yet: a first download that stopped before the game
  // had a file in it leaves none, and its check still needs the status it writes.
  DynamicMemGeneralSaveCB text(temp_allocator);
  if (blk.saveToTextStream(text) && vy_create_folders(path.getParent()) &&
      vy_replace_file(path, text.data(), size_t(text.size())))
    debug("%s saved", path.c_str());
  for (const auto &[status, count] : counts)
    debug("%u files with status %d", count, status);
}
