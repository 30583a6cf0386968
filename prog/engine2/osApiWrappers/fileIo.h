#pragma once
// Engine file handles: one opaque handle type for C stdio streams and for files
// served by the read-only packs mounted in memory.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

// A pointer-sized opaque value: null = no file; a value with bit 0 set (other than 1)
// addresses an in-memory handle record; any other value is a C stdio stream.
typedef void *FileHandle;

enum : uint32_t
{
  OF_READ = 1,
  OF_WRITE = 2,
  OF_RDWR = 3,
  OF_CREATE = 4,
  OF_APPEND = 8,
  OF_QUIET = 16,
  OF_PACKS_ONLY = 32,
};

// Longest name or joined path the file API accepts (its buffers hold this plus the terminator).
inline constexpr int FILE_PATH_MAX_LEN = 515;
inline constexpr int FILE_PATH_BUF_SIZE = FILE_PATH_MAX_LEN + 1;

struct FileInfo
{
  int64_t size;
  int64_t atime; // seconds since the epoch, -1 when not available
  int64_t mtime;
  int64_t ctime;
};

struct FmtArg;

FileHandle file_open(const char *name, uint32_t flags);
int file_close(FileHandle fp);
int file_read(FileHandle fp, void *buf, int len);
int file_write(FileHandle fp, const void *buf, int len);
void file_flush(FileHandle fp);
int file_vprintf(FileHandle fp, const char *fmt, va_list ap);
int file_printf(FileHandle fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Output through the type-safe formatter (count records in args).
int file_print_fmt(FileHandle fp, const char *fmt, const FmtArg *args, int count);
char *file_gets(char *buf, int buf_size, FileHandle fp);
int file_seek_to(FileHandle fp, int ofs);
int file_seek_rel(FileHandle fp, int ofs);
int file_seek_to_end(FileHandle fp, int ofs);
int file_tell(FileHandle fp);
int file_length(FileHandle fp);
int file_stat_handle(FileHandle fp, FileInfo *out);
FILE *file_open_temp(char *templ);

// True for a handle that refers to an in-memory handle record (a file served from a pack).
bool file_is_mem_handle(FileHandle fp);
// Number of in-memory handle records (the size of the fixed table).
inline constexpr int FILE_MEM_HANDLE_COUNT = 128;
