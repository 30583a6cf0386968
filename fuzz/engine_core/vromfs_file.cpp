// Arbitrary bytes as a read-only pack image file: the dump loader and the file-backed opener must
// refuse malformed files without reading out of bounds; a file-backed pack's entries must lie inside
// the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The image is an anonymous in-memory file, opened by its /proc name: nothing is left on disk.
  static const int fd = memfd_create("fuzz_vromfs_file", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size)))
    return 0;

  if (VromfsImage *img = load_vromfs_dump(path.c_str(), default_allocator))
    default_allocator->free(img);
  if (VromfsImage *img = open_vromfs_pack(path.c_str(), default_allocator, OF_QUIET))
  {
    for (int64_t i = 0; i < img->dir.nameCount; i++)
    {
      VromfsEntry e = vromfs_entry_at(img, i);
      if (e.size > 0 && (intptr_t(e.data) < 0 || uint64_t(intptr_t(e.data)) + uint64_t(e.size) > size))
        __builtin_trap();
    }
    release_vromfs_pack(img, default_allocator);
  }
  uint8_t digest[16];
  read_vromfs_digest(path.c_str(), digest);
  read_vromfs_version(path.c_str());
  return 0;
}
