/*
 * Keeps the installed pack provider in an atomic pointer and sends pack lookups to it. Installing
 * or removing a provider recomputes the base paths' coverage.
 */
#include "prog/engine2/osApiWrappers/filePackSeam.h"

#include <atomic>

#include "prog/engine2/osApiWrappers/basePath.h"

namespace
{
std::atomic<const FilePackProvider *> provider{nullptr};
}

const FilePackProvider *file_set_pack_provider(const FilePackProvider *p)
{
  const FilePackProvider *prev = provider.exchange(p);
  base_path_update_coverage();
  return prev;
}

const FilePackProvider *file_get_pack_provider() { return provider.load(std::memory_order_acquire); }

VromfsEntryRef file_pack_find(const char *name, VromfsImage **out_pack)
{
  // This is cleared first, so out_pack is null on every not-found return.
  if (out_pack)
    *out_pack = nullptr;
  const FilePackProvider *p = file_get_pack_provider();
  if (!p || !p->findFile || !name)
    return {nullptr, 0};
  return p->findFile(name, out_pack);
}
