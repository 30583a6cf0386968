#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

DataBlock::IIncludeFileResolver *blk_include_resolver = nullptr;
DataBlock::IReadNotifier *blk_read_notifier = nullptr;

namespace
{
// Every root resolver made by datablock_set_root. A resolver is never changed or freed once
// installed: a parse that began with it (on any thread) keeps resolving its includes under the
// root it started with. A root set again reuses its resolver, so the list stays as short as the
// number of distinct roots.
std::mutex root_resolvers_mutex;
std::vector<std::unique_ptr<GenericRootIncludeFileResolver>> root_resolvers;
} // namespace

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

void datablock_set_include_resolver(DataBlock::IIncludeFileResolver *resolver)
{
  std::atomic_ref<DataBlock::IIncludeFileResolver *>(blk_include_resolver).store(resolver, std::memory_order_release);
}

void datablock_set_read_notifier(DataBlock::IReadNotifier *notifier) { blk_read_notifier = notifier; }

GenericRootIncludeFileResolver *datablock_set_root(const char *path)
{
  const char *root = (path && *path) ? path : ".";
  GenericRootIncludeFileResolver *r = nullptr;
  {
    std::lock_guard<std::mutex> lock(root_resolvers_mutex);
    for (auto &known : root_resolvers)
      if (strcmp(known->root.str(), root) == 0)
        r = known.get();
    if (!r)
    {
      root_resolvers.push_back(std::make_unique<GenericRootIncludeFileResolver>());
      r = root_resolvers.back().get();
      r->root = root;
    }
  }
  datablock_set_include_resolver(r);
  return r;
}
