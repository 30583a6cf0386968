#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"

DataBlock::IIncludeFileResolver *blk_include_resolver = nullptr;
DataBlock::IReadNotifier *blk_read_notifier = nullptr;

static GenericRootIncludeFileResolver generic_root_resolver;

bool GenericRootIncludeFileResolver::resolve(String &name)
{
  if (name.empty() || name.str()[0] != '#')
    return false;
  String resolved(temp_allocator);
  const FmtArg args[] = {FmtArg(root.str()), FmtArg(name.str() + 1)};
  resolved.format(0, "%s/%s", args, 2);
  name = static_cast<String &&>(resolved);
  return true;
}

void datablock_set_include_resolver(DataBlock::IIncludeFileResolver *resolver) { blk_include_resolver = resolver; }

void datablock_set_read_notifier(DataBlock::IReadNotifier *notifier) { blk_read_notifier = notifier; }

GenericRootIncludeFileResolver *datablock_set_root(const char *path)
{
  generic_root_resolver.root = (path && *path) ? path : ".";
  blk_include_resolver = &generic_root_resolver;
  return &generic_root_resolver;
}
