/*
 * Keeps a mutex-guarded slot array of registered DObjects so that those still registered can be
 * reported by dump_lost_objects. Registering fills the first null slot before growing the array.
 * Unregistering nulls the matching slot. The dump counts the non-null slots and prints each of
 * them with its class name and reference count.
 */
#include "prog/engine2/coreUtil/dObject.h"

#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <mutex>

void *DObject::operator new(size_t sz) { return mem_alloc_global(sz); }
void DObject::operator delete(void *p) { mem_free_counted(p); }

namespace
{
// Live objects; null entries are free slots. The array's block goes back to
// data_allocator when the process exits.
Tab<DObject *> live_objects(data_allocator);
std::mutex live_objects_mutex;
} // namespace

void dobject_register_live(DObject *obj)
{
  if (!obj)
    return;
  std::lock_guard<std::mutex> lock(live_objects_mutex);
  // First-fit reuse keeps the array no longer than the peak number registered at once.
  for (DObject *&slot : live_objects)
    if (!slot)
    {
      slot = obj;
      return;
    }
  live_objects.push_back(obj);
}

void dobject_unregister_live(DObject *obj)
{
  if (!obj)
    return;
  std::lock_guard<std::mutex> lock(live_objects_mutex);
  for (DObject *&slot : live_objects)
    if (slot == obj)
    {
      // Only the first matching slot is cleared, so a pointer registered twice stays listed once.
      slot = nullptr;
      return;
    }
}

void dump_lost_objects()
{
  std::lock_guard<std::mutex> lock(live_objects_mutex);
  int count = 0;
  for (DObject *obj : live_objects)
    count += obj != nullptr;
  if (!count)
    return;
  debug_printf("\n%d lost object%s!", count, count == 1 ? "" : "s");
  int n = 0;
  // The second pass numbers the survivors 1..count for the log.
  for (DObject *obj : live_objects)
    if (obj)
      debug_printf("%5d/%d: %s %p rc=%d", ++n, count, obj->className(), (void *)obj, obj->getRefCount());
}
