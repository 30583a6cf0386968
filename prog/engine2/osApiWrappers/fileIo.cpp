// File handles: C stdio streams and the in-memory handle records of files served by mounted packs.
#include "prog/engine2/osApiWrappers/fileIo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "prog/engine2/coreUtil/formatter.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/filePathBuf.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

namespace
{
// A record is free while size is negative; with data set it reads from memory, otherwise it reads
// through packFp at baseOfs plus pos.
struct MemFileRec
{
  const char *data; // null for a file served from a file-backed pack
  int32_t size;     // -1 marks a free record
  int32_t pos;
  FILE *packFp;     // the pack file, for a file-backed pack
  int32_t baseOfs;  // where the entry's data begins in the pack file
};

struct MemFileTable
{
  // Records are taken and freed under cs, while reads and seeks use a taken record without the
  // lock.
  MemFileRec recs[FILE_MEM_HANDLE_COUNT];
  CritSec cs;
  MemFileTable()
  {
    for (MemFileRec &r : recs)
      r = MemFileRec{nullptr, -1, 0, nullptr, 0};
    critsec_create(&cs, "file mem handles");
  }
  ~MemFileTable() { critsec_destroy(&cs); }
};
// Built early, so that static constructors of other modules may already open files.
MemFileTable mem_files __attribute__((init_priority(210)));

// Clears the tag bit and accepts only an address on a record boundary inside the table, so a
// record at first + 2 * sizeof(MemFileRec) comes back from the handle first + 2 *
// sizeof(MemFileRec) | 1.
MemFileRec *mem_rec(FileHandle fp)
{
  uintptr_t v = uintptr_t(fp);
  if (!(v & 1) || v == 1)
    return nullptr;
  uintptr_t addr = v & ~uintptr_t(1);
  uintptr_t first = uintptr_t(&mem_files.recs[0]), end = uintptr_t(&mem_files.recs[FILE_MEM_HANDLE_COUNT]);
  if (addr < first || addr >= end || (addr - first) % sizeof(MemFileRec) != 0)
    return nullptr;
  return reinterpret_cast<MemFileRec *>(addr);
}

// Checks only the tag bit; mem_rec also checks the address against the table.
inline bool is_mem(FileHandle fp) { return (uintptr_t(fp) & 1) && uintptr_t(fp) != 1; }
inline FILE *as_stdio(FileHandle fp) { return static_cast<FILE *>(fp); }

// Takes a free record for a pack entry; null when none is free or the pack file cannot be opened.
MemFileRec *take_mem_rec(const char *data, int64_t size, const char *pack_path, uint32_t pack_tag)
{
  CritSecAutoLock lock(mem_files.cs);
  MemFileRec *rec = nullptr;
  for (MemFileRec &r : mem_files.recs)
    if (r.size < 0)
    {
      rec = &r;
      break;
    }
  if (!rec)
    return nullptr;
  rec->packFp = nullptr;
  if (!pack_path)
  {
    rec->baseOfs = 0;
    rec->data = data;
  }
  else
  {
    // A pack with a nonzero tag is refused here, before any file is opened.
    if (pack_tag != 0)
      return nullptr;
    FILE *fp = fopen(pack_path, "rb");
    if (!fp)
      return nullptr;
    // For a file-backed pack the entry's data pointer holds the entry's offset in the pack file
    // rather than an address; a negative value counts as 0.
    intptr_t ofs = intptr_t(data);
    rec->baseOfs = ofs >= 0 ? int32_t(ofs) : 0;
    fseek(fp, rec->baseOfs, SEEK_SET);
    rec->packFp = fp;
    // The flags value 1 passed to the hook is the same as OF_READ.
    if (on_file_opened)
      on_file_opened(pack_path, fp, 1);
    rec->data = nullptr;
  }
  // Size is written only after every failure exit, so a record left by an early return stays free.
  rec->size = int32_t(size);
  rec->pos = 0;
  return rec;
}

FileHandle open_pack_entry(VromfsEntryRef entry, VromfsImage *pack)
{
  const FilePackProvider *packs = file_get_pack_provider();
  uint32_t tag = 0;
  // The pack path is asked for only when both the pack and the provider callback exist; a null
  // path means the entry is read straight from memory.
  const char *pack_path = (pack && packs && packs->packFilePath) ? packs->packFilePath(pack, &tag) : nullptr;
  MemFileRec *rec = take_mem_rec(entry.data, entry.size, pack_path, tag);
  if (!rec)
    return nullptr;
  // The tag bit marks the value as an in-memory record rather than a FILE pointer.
  return reinterpret_cast<FileHandle>(uintptr_t(rec) | 1);
}

// The hook receives the closed stream as an identity only; it is never dereferenced.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
int close_and_notify(FILE *fp)
{
  int res = fclose(fp);
  // The hook runs after fclose, so it gets the closed stream only as an identity.
  if (on_file_closed)
    on_file_closed(fp);
  return res;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool is_folder(FILE *fp)
{
  struct stat st;
  return fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode);
}

// fread with the retry rule of the read hooks.
int stdio_read(FILE *fp, void *buf, int len)
{
  if (len <= 0)
    return 0;
  for (;;)
  {
    size_t rd = fread(buf, 1, size_t(len), fp);
    if (rd == size_t(len))
      return int(rd);
    bool eof = feof(fp) != 0;
    // With no hook for the case that happened, the short count is returned as it is.
    if (eof ? !on_read_past_end : !on_read_error)
      return int(rd);
    // start is where this attempt began: with len 100, a read of 40 that hits end of file at 140
    // gives start 100 and calls on_read_past_end(fp, 100, 100, 40).
    long start = ftell(fp) - long(rd);
    bool retry = eof ? on_read_past_end(fp, start, len, int(rd)) : on_read_error(fp, start, len);
    if (!retry)
      return int(rd);
    // On a retry the error flags are cleared and the stream goes back to start, so the whole read
    // is repeated.
    clearerr(fp);
    fseek(fp, start, SEEK_SET);
  }
}

int mem_seek(MemFileRec *rec, int64_t new_pos)
{
  // Positions 0 through size are allowed, size itself being end of file.
  if (new_pos < 0 || new_pos > rec->size)
    return -1;
  rec->pos = int32_t(new_pos);
  if (rec->packFp)
    return fseek(rec->packFp, long(rec->baseOfs) + rec->pos, SEEK_SET) == 0 ? 0 : -1;
  return 0;
}

FILE *open_disk(const char *path, const char *mode, uint32_t flags, bool skip_folders)
{
  FILE *fp = fopen(path, mode);
  if (!fp)
    return nullptr;
  // A folder can open successfully with fopen, so it is closed and refused here when the caller
  // asks.
  if (skip_folders && is_folder(fp))
  {
    fclose(fp);
    return nullptr;
  }
  if (on_file_opened)
    on_file_opened(path, fp, flags);
  return fp;
}
} // namespace

bool file_is_mem_handle(FileHandle fp) { return mem_rec(fp) != nullptr; }

FileHandle file_open(const char *name, uint32_t flags)
{
  if (!name || !*name)
    return nullptr;

  // The low three bits give the access; only plain OF_READ (1) looks in packs, while OF_RDWR (3)
  // goes straight to disk.
  const uint32_t access = flags & 7;
  bool found_in_pack = false;
  const char *mode = nullptr;
  char path[FILE_PATH_BUF_SIZE];

  if (!file_name_fits(name))
    goto fail;

  if (access == OF_READ)
  {
    VromfsImage *pack = nullptr;
    VromfsEntryRef entry = file_pack_find(name, &pack);
    if (entry.data)
    {
      const FilePackProvider *packs = file_get_pack_provider();
      // An entry is served at once for OF_PACKS_ONLY or from a pack that is set to win over disk;
      // otherwise disk is tried first and the pack is kept as a fallback.
      if ((flags & OF_PACKS_ONLY) || (pack && packs->isPackFirst && packs->isPackFirst(pack)))
        return open_pack_entry(entry, pack);
      found_in_pack = true;
    }
    else if (flags & OF_PACKS_ONLY)
      goto fail;
  }

  // The filter is applied to disk opens and to the pack fallback, but not to the pack-first return
  // above.
  if (file_open_filter && !file_open_filter(name))
    goto fail;

  // The mode follows the flags in this order: OF_WRITE|OF_APPEND (10) gives "ab",
  // OF_RDWR|OF_APPEND gives "a+b", OF_RDWR|OF_CREATE (7) gives "w+b", and OF_RDWR alone gives
  // "r+b".
  if (flags & OF_APPEND)
    mode = (flags & OF_READ) ? "a+b" : "ab";
  else if ((flags & OF_RDWR) == OF_RDWR)
    mode = (flags & OF_CREATE) ? "w+b" : "r+b";
  else if (flags & OF_WRITE)
    mode = "wb";
  else if (flags & OF_READ)
    mode = "rb";
  else
  {
    logerr("cannot open '%s', expected OF_READ or OF_WRITE or OF_RDWR or OF_APPEND in flags", name);
    return nullptr;
  }

  // An absolute name is tried as given after simplifying, without the folder check; if that fails
  // the base paths are still tried.
  if (name[0] == '/')
  {
    strcpy(path, name);
    simplify_path(path);
    if (FILE *fp = open_disk(path, mode, flags, false))
      return fp;
  }

  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (!file_path_join(path, sizeof(path), base, name))
      continue;
    simplify_path(path);
    if (FILE *fp = open_disk(path, mode, flags, true))
      return fp;
  }

  if (access == OF_READ && found_in_pack)
  {
    // The entry is looked up again here because the one found earlier is not kept.
    VromfsImage *pack = nullptr;
    VromfsEntryRef entry = file_pack_find(name, &pack);
    if (entry.data)
      return open_pack_entry(entry, pack);
  }

fail:
  // OF_QUIET suppresses only the failure hook; the result is null either way.
  if (!(flags & OF_QUIET) && on_file_open_failed)
    on_file_open_failed(name);
  return nullptr;
}

int file_close(FileHandle fp)
{
  if (!fp)
    return -1;
  if (is_mem(fp))
  {
    // An unknown tagged value and a record already freed both return 0, so closing twice does no
    // harm.
    MemFileRec *rec = mem_rec(fp);
    if (!rec)
      return 0;
    FILE *pack_fp = nullptr;
    {
      CritSecAutoLock lock(mem_files.cs);
      if (rec->size < 0)
        return 0;
      pack_fp = rec->packFp;
      *rec = MemFileRec{nullptr, -1, 0, nullptr, 0};
      if (pack_fp)
      {
        close_and_notify(pack_fp);
      }
    }
    return 0;
  }
  return close_and_notify(as_stdio(fp));
}

int file_read(FileHandle fp, void *buf, int len)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
    return stdio_read(as_stdio(fp), buf, len);
  MemFileRec *rec = mem_rec(fp);
  if (!rec)
    return -1;
  if (len <= 0 || rec->pos >= rec->size)
    return 0;
  // n is the smaller of len and what remains: with size 10, pos 8 and len 5, n is 2.
  int n = len < rec->size - rec->pos ? len : rec->size - rec->pos;
  if (rec->data)
  {
    memcpy(buf, rec->data + rec->pos, size_t(n));
    rec->pos += n;
    return n;
  }
  int rd = stdio_read(rec->packFp, buf, n);
  // After a stream read the position is taken from the pack stream, which also covers a short
  // read.
  rec->pos = int32_t(ftell(rec->packFp) - rec->baseOfs);
  return rd;
}

int file_write(FileHandle fp, const void *buf, int len)
{
  if (!fp)
    return -1;
  // In-memory handles are read-only; writes and prints to them report 0 bytes.
  if (is_mem(fp))
    return 0;
  if (len <= 0)
    return 0;
  return int(fwrite(buf, 1, size_t(len), as_stdio(fp)));
}

void file_flush(FileHandle fp)
{
  if (fp && !is_mem(fp))
    fflush(as_stdio(fp));
}

int file_vprintf(FileHandle fp, const char *fmt, va_list ap)
{
  if (!fp)
    return -1;
  if (is_mem(fp))
    return 0;
  return vfprintf(as_stdio(fp), fmt, ap);
}

int file_printf(FileHandle fp, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int res = file_vprintf(fp, fmt, ap);
  va_end(ap);
  return res;
}

int file_print_fmt(FileHandle fp, const char *fmt, const FmtArg *args, int count)
{
  if (!fp)
    return -1;
  if (is_mem(fp))
    return 0;
  return format_to_file(as_stdio(fp), fmt, args, count);
}

char *file_gets(char *buf, int buf_size, FileHandle fp)
{
  if (!fp)
    return nullptr;
  if (!is_mem(fp))
    return fgets(buf, buf_size, as_stdio(fp));
  MemFileRec *rec = mem_rec(fp);
  if (!rec || buf_size <= 0)
    return nullptr;
  if (rec->data)
  {
    // At most buf_size - 1 bytes are scanned; the line stops before a newline, which is consumed
    // but, unlike fgets, not stored: for "ab\ncd" the result is "ab" and pos becomes 3.
    int n = buf_size - 1 < rec->size - rec->pos ? buf_size - 1 : rec->size - rec->pos;
    if (n < 1)
      return nullptr;
    const char *src = rec->data + rec->pos;
    const char *nl = static_cast<const char *>(memchr(src, '\n', size_t(n)));
    int copied = nl ? int(nl - src) : n;
    memcpy(buf, src, size_t(copied));
    buf[copied] = '\0';
    rec->pos += nl ? copied + 1 : copied;
    return buf;
  }
  if (rec->pos >= rec->size)
    return nullptr;
  int start = rec->pos;
  if (!fgets(buf, buf_size, rec->packFp))
    return nullptr;
  // fgets on the pack stream can run past the entry into the bytes that follow it in the pack.
  long at = ftell(rec->packFp) - rec->baseOfs;
  if (at > rec->size)
  {
    // The line is cut at the entry's end and the stream put back there: with size 10, start 6 and
    // 8 bytes read, at is 14 and only 4 bytes are kept.
    size_t keep = size_t(rec->size - start);
    if (strlen(buf) > keep)
      buf[keep] = '\0';
    rec->pos = rec->size;
    fseek(rec->packFp, long(rec->baseOfs) + rec->size, SEEK_SET);
  }
  else
    rec->pos = int32_t(at);
  return buf;
}

int file_seek_to(FileHandle fp, int ofs)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
    return fseek(as_stdio(fp), ofs, SEEK_SET) == 0 ? 0 : -1;
  MemFileRec *rec = mem_rec(fp);
  return rec ? mem_seek(rec, ofs) : -1;
}

int file_seek_rel(FileHandle fp, int ofs)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
    return fseek(as_stdio(fp), ofs, SEEK_CUR) == 0 ? 0 : -1;
  MemFileRec *rec = mem_rec(fp);
  return rec ? mem_seek(rec, int64_t(rec->pos) + ofs) : -1;
}

int file_seek_to_end(FileHandle fp, int ofs)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
    return fseek(as_stdio(fp), ofs, SEEK_END) == 0 ? 0 : -1;
  MemFileRec *rec = mem_rec(fp);
  // For an in-memory handle only offsets of 0 or less from the end are accepted.
  if (!rec || ofs > 0)
    return -1;
  return mem_seek(rec, int64_t(rec->size) + ofs);
}

int file_tell(FileHandle fp)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
    return int(ftell(as_stdio(fp)));
  MemFileRec *rec = mem_rec(fp);
  return rec ? rec->pos : -1;
}

int file_length(FileHandle fp)
{
  if (!fp)
    return -1;
  if (!is_mem(fp))
  {
    FILE *f = as_stdio(fp);
    // The current position is saved and restored around the seek to the end, so measuring does not
    // move the stream.
    long pos = ftell(f);
    if (pos < 0 || fseek(f, 0, SEEK_END) != 0)
      return -1;
    long len = ftell(f);
    fseek(f, pos, SEEK_SET);
    return int(len);
  }
  MemFileRec *rec = mem_rec(fp);
  return rec ? rec->size : -1;
}

int file_stat_handle(FileHandle fp, FileInfo *out)
{
  if (!fp || !out)
    return -1;
  if (is_mem(fp))
  {
    MemFileRec *rec = mem_rec(fp);
    if (!rec)
      return -1;
    *out = FileInfo{rec->size, -1, -1, -1};
    return 0;
  }
  struct stat st;
  if (fstat(fileno(as_stdio(fp)), &st) != 0)
    return -1;
  *out = FileInfo{int64_t(st.st_size), int64_t(st.st_atime), int64_t(st.st_mtime), int64_t(st.st_ctime)};
  return 0;
}

FILE *file_open_temp(char *templ)
{
  if (!templ)
    return nullptr;
  // mkstemp rewrites the template in place with the name it created, so the caller gets that name
  // back in templ.
  int fd = mkstemp(templ);
  if (fd < 0)
    return nullptr;
  FILE *fp = fdopen(fd, "w+b");
  if (!fp)
  {
    close(fd);
    return nullptr;
  }
  if (on_file_opened)
    on_file_opened(templ, fp, 2);
  return fp;
}
