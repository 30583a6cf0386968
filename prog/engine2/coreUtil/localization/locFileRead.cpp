/*
 * Reads a whole table file into one buffer from default_allocator. The buffer has two spare bytes,
 * so the parsers always get a terminated buffer, ending in an LF when append_lf asks for one.
 */
#include "prog/engine2/coreUtil/localization/locFileRead.h"

#include "prog/engine2/ioSys/fileStreams.h"
#include "prog/engine2/memory/memAlloc.h"

bool loc_read_whole_file(const char *file_name, bool append_lf, char **buf, int *len)
{
  *buf = nullptr;
  *len = 0;
  if (!file_name || !*file_name)
    return false;
  FullFileLoadCB cb(file_name);
  if (!cb.fileHandle)
    return false;
  const int64_t size = cb.getTargetDataSize();
  // The bound keeps size + 2 and the returned length within int.
  if (size < 0 || size > 0x7FFFFFF0)
    return false;
  char *data = (char *)default_allocator->alloc(size_t(size) + 2);
  if (cb.tryRead(data, int(size)) != int(size))
  {
    default_allocator->free(data);
    return false;
  }
  data[size] = append_lf ? '\n' : 0;
  data[size + 1] = 0;
  *buf = data;
  *len = int(size) + (append_lf ? 1 : 0);
  return true;
}
