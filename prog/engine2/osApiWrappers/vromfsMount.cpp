/*
 * Keeps an ordered table of mounted vromfs records and answers file lookups against it for the
 * file API. Mounted records fill the slots from index 0 with no gaps, so a null record ends every
 * scan. Slot order is search order, and mounting at the front shifts the others back.
 * vromfs_find_file joins each covered base path to the name and hands the result to search_packs.
 * search_packs normalises the path, strips a slot's mount directory and binary-searches that
 * record's sorted names. One critical section guards the table, and mounting or unmounting
 * refreshes base-path coverage.
 */
#include "prog/engine2/osApiWrappers/vromfsMount.h"

#include <cstring>

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"

namespace
{
struct MountTable
{
  CritSec cs;
  // Used slots are packed from index 0; the first slot with a null img marks the end of the used
  // ones.
  VromfsMountSlot slots[VROMFS_MAX_MOUNTS] = {};
  MountTable() { critsec_create(&cs, "vromfs mount table"); }
  ~MountTable() { critsec_destroy(&cs); }
};

MountTable &table()
{
  // Function-local static, so the table and its critical section are created on first use.
  static MountTable t;
  return t;
}

int used_slots(const MountTable &t)
{
  int n = 0;
  while (n < VROMFS_MAX_MOUNTS && t.slots[n].img)
    n++;
  return n;
}

int find_slot(const MountTable &t, const VromfsImage *img)
{
  if (!img)
    return -1;
  for (int i = 0; i < VROMFS_MAX_MOUNTS && t.slots[i].img; i++)
    if (t.slots[i].img == img)
      return i;
  return -1;
}

// Brings a mount directory into the form of looked-up paths (simplified, lower case) in the
// caller's own buffer, so search_packs can compare prefixes with strncmp; null gives length 0.
int32_t normalise_dir(char *dir)
{
  if (!dir)
    return 0;
  simplify_path(dir);
  str_to_lower(dir);
  return int32_t(strlen(dir));
}

// Binary search in a pack's sorted names table; the index or -1.
int64_t find_in_pack(const VromfsImage *img, const char *key)
{
  const int64_t n = img->dir.nameCount;
  if (n <= 0)
    return -1;
  // A slot without a name compares as the empty string but never counts as a match.
  auto cmp = [&](int64_t i, bool *named) {
    const char *s = vromfs_name_at(img, i);
    *named = s != nullptr;
    return strcmp(key, s ? s : "");
  };
  bool named;
  // Both ends are checked first, so the loop can keep the key above name lo and below name hi.
  int c = cmp(0, &named);
  if (c < 0)
    return -1;
  if (c == 0)
    return named ? 0 : -1;
  if (n == 1)
    return -1;
  c = cmp(n - 1, &named);
  if (c > 0)
    return -1;
  if (c == 0)
    return named ? n - 1 : -1;
  int64_t lo = 0, hi = n - 1;
  while (lo < hi)
  {
    int64_t mid = (lo + hi) / 2;
    c = cmp(mid, &named);
    if (c == 0)
      return named ? mid : -1;
    // mid equals lo only when hi is lo+1, so no name lies between them and the key is absent.
    // Example with names a, c, e and key d: lo 0, hi 2, mid 1 gives c below d, so lo becomes 1;
    // the next mid is 1 again and the result is -1.
    if (mid == lo)
      return -1;
    if (c > 0)
      lo = mid;
    else
      hi = mid;
  }
  return -1;
}

VromfsEntryRef search_packs(const char *path, VromfsImage **out_img)
{
  if (out_img)
    *out_img = nullptr;
  MountTable &t = table();
  if (!t.slots[0].img)
    return {nullptr, 0};
  size_t len = strlen(path);
  // A path too long for the buffer is reported as not found rather than truncated.
  if (len > size_t(FILE_PATH_MAX_LEN))
    return {nullptr, 0};
  char buf[FILE_PATH_BUF_SIZE];
  memcpy(buf, path, len + 1);
  simplify_path(buf);
  str_to_lower(buf);

  CritSecAutoLock lock(t.cs);
  for (int i = 0; i < VROMFS_MAX_MOUNTS && t.slots[i].img; i++)
  {
    const VromfsMountSlot &s = t.slots[i];
    const char *key = buf;
    // A slot with a mount directory serves only paths that begin with it, and the rest of the path
    // is the key.
    if (s.mountDir)
    {
      if (strncmp(buf, s.mountDir, size_t(s.mountDirLen)) != 0)
        continue;
      key = buf + s.mountDirLen;
    }
    int64_t idx = find_in_pack(s.img, key);
    if (idx < 0)
      continue;
    // A header-only record lists offsets of data kept elsewhere, not addresses: it serves nothing.
    if (s.img->dir.entryCount == 0)
      continue;
    // Without out_img the caller gets no pack file to read from, so a file-backed match ends the
    // whole search with nothing, and later slots are not tried.
    if (vromfs_is_file_backed(s.img) && !out_img)
      return {nullptr, 0};
    if (out_img)
      *out_img = s.img;
    VromfsEntry e = vromfs_entry_at(s.img, idx);
    return {e.data, e.size};
  }
  return {nullptr, 0};
}

bool provider_pack_first(const VromfsImage *img) { return img && img->packFirst; }

const char *provider_pack_file_path(const VromfsImage *img, uint32_t *tag)
{
  const char *path = vromfs_pack_file_path(img);
  if (tag)
    *tag = path ? img->dir.tag : 0;
  return path;
}

int64_t provider_mod_time(const VromfsImage *img) { return img ? img->mtime : -1; }

// True when some mount directory begins with base_path.
bool provider_covers(const char *base_path)
{
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  size_t len = strlen(base_path);
  for (int i = 0; i < VROMFS_MAX_MOUNTS && t.slots[i].img; i++)
  {
    const char *dir = t.slots[i].mountDir;
    if (dir && *dir && strncmp(dir, base_path, len) == 0)
      return true;
  }
  return false;
}

const FilePackProvider provider = {
  vromfs_find_file, provider_pack_first, provider_pack_file_path, provider_mod_time, provider_covers};

void install_provider()
{
  // Runs on every mount but changes the provider only when a different one is set.
  if (file_get_pack_provider() != &provider)
    file_set_pack_provider(&provider);
}
} // namespace

bool vromfs_mount(VromfsImage *img, bool at_front, char *mount_dir)
{
  if (!img)
    return false;
  install_provider();
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  int used = used_slots(t);
  if (used >= VROMFS_MAX_MOUNTS)
  {
    logerr("vromfs_mount: all %d mount slots are used, pack not mounted", VROMFS_MAX_MOUNTS);
    return false;
  }
  // used is below the maximum here, so shifting the used slots back by one stays inside the array.
  int slot = used;
  if (at_front)
  {
    memmove(&t.slots[1], &t.slots[0], sizeof(VromfsMountSlot) * size_t(used));
    slot = 0;
  }
  t.slots[slot].img = img;
  t.slots[slot].mountDir = mount_dir;
  t.slots[slot].mountDirLen = normalise_dir(mount_dir);
  // New mount directories can change which base paths count as covered, and vromfs_find_file skips
  // uncovered ones.
  base_path_update_coverage();
  return true;
}

char *vromfs_unmount(VromfsImage *img)
{
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  int slot = find_slot(t, img);
  if (slot < 0)
    return nullptr;
  char *dir = t.slots[slot].mountDir;
  int used = used_slots(t);
  // Closing the gap keeps the slots packed; the last used slot is then cleared.
  memmove(&t.slots[slot], &t.slots[slot + 1], sizeof(VromfsMountSlot) * size_t(used - slot - 1));
  t.slots[used - 1] = VromfsMountSlot{nullptr, nullptr, 0};
  base_path_update_coverage();
  // Hands back the mount directory given at mount or by vromfs_set_mount_dir.
  return dir;
}

VromfsEntryRef vromfs_find_file(const char *name, VromfsImage **out_img)
{
  if (out_img)
    *out_img = nullptr;
  if (!name)
    return {nullptr, 0};
  // An empty base path makes the joined path equal to the bare name, so the final bare search
  // would only repeat it.
  bool bare_tried = false;
  char path[FILE_PATH_BUF_SIZE];
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (!base_path_is_covered(i))
      continue;
    if (!*base)
      bare_tried = true;
    size_t bl = strlen(base), nl = strlen(name);
    if (bl + nl > size_t(FILE_PATH_MAX_LEN))
      continue;
    memcpy(path, base, bl);
    memcpy(path + bl, name, nl + 1);
    // search_packs resets out_img on each call, so a miss leaves it null.
    VromfsEntryRef r = search_packs(path, out_img);
    if (r.data)
      return r;
  }
  if (bare_tried)
    return {nullptr, 0};
  return search_packs(name, out_img);
}

char *vromfs_get_mount_dir(VromfsImage *img)
{
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  int slot = find_slot(t, img);
  return slot < 0 ? nullptr : t.slots[slot].mountDir;
}

char *vromfs_set_mount_dir(VromfsImage *img, char *mount_dir)
{
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  int slot = find_slot(t, img);
  if (slot < 0)
    return nullptr;
  char *prev = t.slots[slot].mountDir;
  t.slots[slot].mountDir = mount_dir;
  t.slots[slot].mountDirLen = normalise_dir(mount_dir);
  return prev;
}

VromfsImage *vromfs_replace_image(int slot, VromfsImage *img)
{
  if (slot < 0 || slot >= VROMFS_MAX_MOUNTS || !img)
    return nullptr;
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  VromfsImage *prev = t.slots[slot].img;
  // Only an occupied slot is replaced, so the table stays packed; its mount directory and coverage
  // stay unchanged.
  if (!prev)
    return nullptr;
  t.slots[slot].img = img;
  return prev;
}

const VromfsMountSlot *vromfs_get_mount_table(int *used)
{
  MountTable &t = table();
  CritSecAutoLock lock(t.cs);
  // The count is taken under the lock, and the returned pointer is the live table.
  if (used)
    *used = used_slots(t);
  return t.slots;
}
