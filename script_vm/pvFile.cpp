/*
 * Wraps C library FILE handles for the script VM. pvstd_fopen opens a file and records its handle
 * in a process-wide, mutex-guarded set. pvstd_fclose closes only handles still in that set, and
 * pvstd_file_known_handle accepts set members plus the three standard streams. PVFile objects live
 * in VM memory: they are made by pvstd_file_open or pvstd_file_wrap and released by
 * pvstd_file_destroy.
 */
#include "script_vm/pvFile.h"

#include "script_vm/pvAllocContext.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace
{

// Handles opened by the library and not yet closed. Several VMs may live on different
// threads, so the set is locked.
struct HandleSet
{
  std::mutex lock;
  std::unordered_set<FILE *> handles;
};

HandleSet &handle_set()
{
  // A function-local static is built on first use with thread-safe initialization, so any
  // translation unit can call this at any time.
  static HandleSet set;
  return set;
}

} // namespace

bool pvstd_fopen_mode_valid(const char *mode)
{
  // "rb+" passes, since 'b' and '+' each appear once; "rbb" fails on the second 'b', and "x" fails
  // on the first character.
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
    return false;
  bool plus = false, binary = false;
  for (const char *p = mode + 1; *p; ++p)
  {
    if (*p == '+' && !plus)
      plus = true;
    else if (*p == 'b' && !binary)
      binary = true;
    else
      return false;
  }
  return true;
}

FILE *pvstd_fopen(const char *path, const char *mode)
{
  if (!path || !pvstd_fopen_mode_valid(mode))
    return nullptr;
  FILE *f = fopen(path, mode);
  if (f)
  {
    HandleSet &set = handle_set();
    std::lock_guard<std::mutex> guard(set.lock);
    set.handles.insert(f);
  }
  return f;
}

int pvstd_fclose(FILE *handle)
{
  {
    HandleSet &set = handle_set();
    std::lock_guard<std::mutex> guard(set.lock);
    // A handle already closed (two owners of one handle) is not closed a second time.
    if (set.handles.erase(handle) == 0)
      return EOF;
  }
  // The lock is released before fclose, and the handle is already erased, so a concurrent second
  // close answers EOF.
  return fclose(handle);
}

bool pvstd_file_known_handle(FILE *handle)
{
  if (!handle)
    return false;
  // The standard streams are accepted without being in the set, because pvstd_fopen never
  // registers them.
  if (handle == stdin || handle == stdout || handle == stderr)
    return true;
  HandleSet &set = handle_set();
  std::lock_guard<std::mutex> guard(set.lock);
  return set.handles.count(handle) != 0;
}

int64_t pvstd_fseek(FILE *handle, int64_t offset, int64_t origin)
{
  int whence;
  switch (origin)
  {
    case PV_SEEK_CUR: whence = SEEK_CUR; break;
    case PV_SEEK_END: whence = SEEK_END; break;
    case PV_SEEK_SET: whence = SEEK_SET; break;
    default: return -1;
  }
  // Success answers 0, not the new position; any fseeko failure answers -1.
  return fseeko(handle, off_t(offset), whence) == 0 ? 0 : -1;
}

int64_t pvstd_fread(void *buffer, int64_t size, FILE *handle)
{
  if (!handle || !buffer || size <= 0)
    return 0;
  // With element size 1, the count returned is in bytes, including a short read at end of file.
  return int64_t(fread(buffer, 1, size_t(size), handle));
}

int64_t pvstd_fwrite(const void *buffer, int64_t size, FILE *handle)
{
  if (!handle || !buffer || size <= 0)
    return 0;
  return int64_t(fwrite(buffer, 1, size_t(size), handle));
}

int64_t pvstd_ftell(FILE *handle) { return handle ? int64_t(ftello(handle)) : -1; }

int pvstd_fflush(FILE *handle) { return handle ? fflush(handle) : EOF; }

bool pvstd_feof(FILE *handle) { return !handle || feof(handle) != 0; }

int64_t PVFile::Read(void *buffer, int64_t n)
{
  if (!_handle || n <= 0)
    return 0;
  return int64_t(fread(buffer, 1, size_t(n), _handle));
}

int64_t PVFile::Write(const void *buffer, int64_t n)
{
  if (!_handle || n <= 0)
    return 0;
  return int64_t(fwrite(buffer, 1, size_t(n), _handle));
}

int64_t PVFile::Flush()
{
  return _handle ? fflush(_handle) : -1;
}

int64_t PVFile::Tell()
{
  return _handle ? int64_t(ftello(_handle)) : -1;
}

int64_t PVFile::Len()
{
  if (!_handle)
    return -1;
  // The length is found by saving the position, seeking to the end, and seeking back. At position
  // 10 in a 100-byte file, this answers 100 and leaves the position at 10.
  int64_t prev = Tell();
  if (prev < 0 || Seek(0, PV_SEEK_END) != 0)
    return -1;
  int64_t len = Tell();
  Seek(prev, PV_SEEK_SET);
  return len;
}

int64_t PVFile::Seek(int64_t offset, int64_t origin)
{
  return _handle ? pvstd_fseek(_handle, offset, origin) : -1;
}

void PVFile::Close()
{
  // Only owned handles are closed and reset, so a later Close or the destructor does nothing.
  if (_handle && _owns)
  {
    pvstd_fclose(_handle);
    _handle = nullptr;
    _owns = false;
  }
}

PVFile *pvstd_file_open(PVAllocContext *ctx, const char *path, const char *mode, const char **error)
{
  FILE *f = pvstd_fopen(path, mode);
  if (!f)
  {
    *error = "cannot open file";
    return nullptr;
  }
  return new (pv_vm_malloc(ctx, sizeof(PVFile))) PVFile(ctx, f, true);
}

PVFile *pvstd_file_wrap(PVAllocContext *ctx, FILE *handle, bool own, const char **error)
{
  if (!pvstd_file_known_handle(handle))
  {
    *error = "wrong parameter";
    return nullptr;
  }
  // The standard streams are never closed, whatever the caller asks.
  if (handle == stdin || handle == stdout || handle == stderr)
    own = false;
  return new (pv_vm_malloc(ctx, sizeof(PVFile))) PVFile(ctx, handle, own);
}

void pvstd_file_destroy(PVFile *file)
{
  if (!file)
    return;
  PVAllocContext *ctx = file->AllocContext();
  // The context is read first because the fields must not be used once the destructor has run.
  file->~PVFile();
  pv_vm_free(ctx, file, sizeof(PVFile));
}
