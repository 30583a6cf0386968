// DataBlock::load: finds a BLK file by name (as given, then with ".blk", ".bin"
// and ".blk.bin" added), loads it in whatever form it has, then reads a ".patch"
// of the same name from the mounted packs on top of it.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/fileStreams.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/tab.h"

// The first existing file among the name's four forms; false when none exists.
static bool find_blk_file(const char *name, String &path)
{
  static const char *const suffixes[] = {"", ".blk", ".bin", ".blk.bin"};
  for (const char *suffix : suffixes)
  {
    path = String(0, "%s%s", name, suffix);
    if (od_file_exist(path.str()))
      return true;
  }
  return false;
}

// Reads "<path>.patch" from the mounted packs (never from the disk) on top of the
// block. True when there is none or it applied.
static bool apply_patch(DataBlock &blk, const char *path)
{
  String patch_name(0, "%s.patch", path);
  const VromfsEntryRef entry = file_pack_find(patch_name.str(), nullptr);
  if (!entry.data)
    return true;

  Tab<char> text(default_allocator);
  text.reserve(entry.size + 3);
  text.append(entry.data, entry.size);
  const FmtArg args[] = {FmtArg(patch_name.str())};
  if (blk.loadText(text, ".patch"))
  {
    log_message(LOGLEVEL_DEBUG, "patched BLK after loading with: %s", args, 1);
    return true;
  }
  log_message(LOGLEVEL_ERR, "failed to patch BLK after loading with: %s", args, 1);
  return false;
}

bool DataBlock::load(const char *file_name)
{
  reset();
  const bool quiet = isQuiet();
  if (!file_name || !*file_name)
  {
    setValid(false);
    blk_reportf(quiet, &blk_fatal_on_missing_file, __LINE__, "invalid BLK filename: '%s'", file_name);
    return false;
  }

  String path;
  if (!find_blk_file(file_name, path))
  {
    if (!quiet)
    {
      const FmtArg args[] = {FmtArg(file_name), FmtArg(file_name), FmtArg(file_name), FmtArg(file_name)};
      log_message(LOGLEVEL_DEBUG, "Unable to load BLK from files \"%s\", \"%s.blk\", \"%s.bin\", \"%s.blk.bin\"", args, 4);
    }
    setValid(false);
    if (!quiet && blk_fatal_on_missing_file && on_file_open_failed)
      on_file_open_failed(file_name);
    blk_reportf(quiet, &blk_fatal_on_missing_file, __LINE__, "BLK not found: '%s'", file_name);
    return false;
  }

  if (!(flags & FLG_BORROWED_NM))
    nameMap->setSrcName(path.str());

  FullFileLoadCB cb(path.str());
  if (!cb.fileHandle)
  {
    setValid(false);
    blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "BLK not found: '%s'", path.str());
    return false;
  }
  const int len = file_length(cb.fileHandle);
  if (len < 0)
  {
    setValid(false);
    blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "Bad BLK file: '%s'", path.str());
    return false;
  }

  if (blk_read_notifier)
    blk_read_notifier->onFileRead(path.str());

  if (len == 0)
    return true;
  bool ok = loadFromStream(cb, path.str(), len);
  if (ok)
    ok = apply_patch(*this, path.str());
  cb.close();
  return ok;
}
