// Base-path list: up to 48 folders searched in slot order, their copies kept in one static pool.
#include "prog/engine2/osApiWrappers/basePath.h"

#include <cstring>

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/log.h"

namespace
{
// Used slots stay contiguous from slot 0: adds fill the first null slot or shift the list, and
// removals shift down. Loops can therefore stop at the first null.
const char *slots[MAX_BASE_PATHS];
bool covered[MAX_BASE_PATHS];
char pool[BASE_PATH_POOL_SIZE];
int pool_used = 0;
// Space of removed entries stays in the pool until a compaction; this counts removals since the
// last one.
int removed_since_compaction = 0;

// The caller has already checked that n bytes fit.
char *pool_put(const char *s, int n)
{
  char *p = pool + pool_used;
  memcpy(p, s, n);
  pool_used += n;
  return p;
}

// Copies a path into the pool; compacts the pool once when it is full and entries were removed.
const char *pool_copy(const char *path)
{
  // n includes the terminator.
  int n = int(strlen(path)) + 1;
  if (pool_used + n <= BASE_PATH_POOL_SIZE)
    return pool_put(path, n);
  // With nothing removed, compaction would free no space.
  if (removed_since_compaction == 0)
    return nullptr;

  // Each live slot is recopied from the same offset in the snapshot, and removed entries are
  // dropped. Example: 4090 bytes used with one removed 20-byte entry gives 4070 after compaction,
  // so a 10-byte path then fits.
  static char old_pool[BASE_PATH_POOL_SIZE];
  memcpy(old_pool, pool, sizeof(pool));
  pool_used = 0;
  removed_since_compaction = 0;
  for (int i = 0; i < MAX_BASE_PATHS && slots[i]; i++)
  {
    const char *old = old_pool + (slots[i] - pool);
    slots[i] = pool_put(old, int(strlen(old)) + 1);
  }
  if (pool_used + n <= BASE_PATH_POOL_SIZE)
    return pool_put(path, n);
  return nullptr;
}
} // namespace

bool add_base_path(const char *path, bool at_front)
{
  if (!path)
    return false;

  int slot = -1;
  if (at_front)
  {
    if (slots[MAX_BASE_PATHS - 1])
      return false;
    // Duplicates are rejected before copying.
    for (int i = 0; i < MAX_BASE_PATHS && slots[i]; i++)
      if (str_icmp(slots[i], path) == 0)
        return false;
    // Copy first, so that a copy that does not fit leaves the list unchanged.
    const char *copy = pool_copy(path);
    if (!copy)
      return false;
    // The last slot was checked to be null, so the shift loses nothing.
    memmove(&slots[1], &slots[0], sizeof(slots[0]) * (MAX_BASE_PATHS - 1));
    slots[0] = copy;
    slot = 0;
  }
  else
  {
    // One pass rejects a duplicate among the used slots before reaching the first null. A copy
    // that does not fit leaves that slot null.
    for (int i = 0; i < MAX_BASE_PATHS; i++)
    {
      if (!slots[i])
      {
        slots[i] = pool_copy(path);
        slot = i;
        break;
      }
      if (str_icmp(slots[i], path) == 0)
        return false;
    }
    if (slot < 0)
      return false;
  }
  base_path_update_coverage();
  // False when the copy did not fit.
  return slots[slot] != nullptr;
}

const char *remove_base_path(const char *path)
{
  if (!path)
    return nullptr;
  for (int i = 0; i < MAX_BASE_PATHS && slots[i]; i++)
    if (str_icmp(slots[i], path) == 0)
    {
      const char *removed = slots[i];
      memmove(&slots[i], &slots[i + 1], sizeof(slots[0]) * (MAX_BASE_PATHS - 1 - i));
      slots[MAX_BASE_PATHS - 1] = nullptr;
      // The removed copy stays readable in the pool until compaction, and is counted so a full
      // pool can be compacted.
      removed_since_compaction++;
      base_path_update_coverage();
      return removed;
    }
  return nullptr;
}

void clear_base_paths()
{
  memset(slots, 0, sizeof(slots));
  memset(covered, 0, sizeof(covered));
  pool_used = 0;
  removed_since_compaction = 0;
}

const char *next_base_path(int *cursor)
{
  // A null or out-of-range cursor yields null and leaves the cursor unchanged. Example: with slots
  // 0 and 1 used, cursor 0 returns slot 0 and sets the cursor to 1.
  if (!cursor || *cursor < 0 || *cursor >= MAX_BASE_PATHS)
    return nullptr;
  for (int i = *cursor; i < MAX_BASE_PATHS; i++)
    if (slots[i])
    {
      *cursor = i + 1;
      return slots[i];
    }
  *cursor = MAX_BASE_PATHS;
  return nullptr;
}

void dump_base_paths()
{
  debug("Base path list:");
  for (int i = 0; i < MAX_BASE_PATHS && slots[i]; i++)
    debug("%i: '%s'", i, slots[i]);
  debug("End of base path list");
}

const char *base_path_at(int slot) { return (slot >= 0 && slot < MAX_BASE_PATHS) ? slots[slot] : nullptr; }

bool base_path_is_covered(int slot) { return slot >= 0 && slot < MAX_BASE_PATHS && covered[slot]; }

void base_path_update_coverage()
{
  const FilePackProvider *packs = file_get_pack_provider();
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    if (!slots[i])
      covered[i] = false;
    else if (!slots[i][0])
      covered[i] = true;
    else
      covered[i] = packs && packs->coversBasePath && packs->coversBasePath(slots[i]);
  }
}
