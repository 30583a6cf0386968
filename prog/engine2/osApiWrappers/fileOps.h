#pragma once
// File operations by name: existence, information, removal, renaming, folders and path resolution.
// Names are absolute, or relative and searched through the base-path list in slot order.
#include "prog/engine2/osApiWrappers/fileIo.h"

int file_stat(const char *name, FileInfo *out);
bool od_file_exist(const char *name);
bool dir_exists(const char *name);
bool file_remove(const char *name);
bool file_rename(const char *old_name, const char *new_name);
bool make_dirs(const char *name);
bool remove_dir(const char *name);
bool make_dir_for_file(const char *name);

// Size of the per-thread buffer that receives resolved paths.
inline constexpr int RESOLVE_PATH_BUF_SIZE = 512;
// The real path under which the name exists and can be read, or null. The result lives in a
// per-thread buffer, valid until the same thread resolves the next name.
const char *resolve_file_path(const char *name);
// The real path under which the name exists as a folder, or null (same buffer).
const char *resolve_dir_path(const char *name);
