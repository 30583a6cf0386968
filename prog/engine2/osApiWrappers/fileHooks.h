#pragma once
// Optional hooks through which a host may watch or steer file access. All are null
// by default; every operation calls a hook only when it is set.
#include <cstdint>
#include <cstdio>

struct VromfsImage;

extern void (*on_file_opened)(const char *path, FILE *fp, uint32_t flags);
extern void (*on_file_closed)(FILE *fp);
extern void (*on_file_deleted)(const char *path);
extern void (*on_file_open_failed)(const char *name);
// Returning false makes the name count as absent.
extern bool (*file_open_filter)(const char *name);
// After a short read not at end of file; true asks for a retry.
extern bool (*on_read_error)(FILE *fp, long pos, int len);
// After a short read at end of file; true asks for a retry.
extern bool (*on_read_past_end)(FILE *fp, long pos, int len, int read);
// Produces the entries of packs whose entries are made on demand; returns the record that now
// serves the entry (and may change the index).
extern VromfsImage *(*pack_entry_hook)(VromfsImage *pack, int &index, int mode, int extra, const char *mount_dir);
