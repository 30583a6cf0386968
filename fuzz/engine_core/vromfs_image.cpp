// Loads arbitrary bytes as a read-only pack image held in memory: a malformed image must be refused,
// never read out of bounds; a loaded one is walked (every name, every entry's bytes) and looked up.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  VromfsImage *img = load_vromfs_image(data, int64_t(size), default_allocator);
  if (!img)
    return 0;
  volatile uint32_t sum = 0;
  for (int64_t i = 0; i < img->dir.nameCount; i++)
  {
    const char *n = vromfs_name_at(img, i);
    if (n)
      sum = sum + uint32_t(strlen(n));
    VromfsEntry e = vromfs_entry_at(img, i);
    if (img->dir.entryCount && e.size > 0)
      for (int64_t k = 0; k < e.size; k++)
        sum = sum + uint8_t(e.data[k]);
  }
  if (vromfs_mount(img))
  {
    const char *first = vromfs_name_at(img, 0);
    VromfsImage *out = nullptr;
    VromfsEntryRef r = vromfs_find_file(first ? first : "x", &out);
    if (r.data && r.size > 0 && out)
      sum = sum + uint8_t(r.data[r.size - 1]);
    vromfs_find_file("zzz/not/there", &out);
    vromfs_unmount(img);
  }
  default_allocator->free(img);
  return 0;
}
