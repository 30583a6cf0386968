// Name-based file operations over absolute names and the base-path list.
#include "prog/engine2/osApiWrappers/fileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/fileHooks.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/filePathBuf.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

namespace
{
// Drops one leading "./" or ".\" so that the name is looked up under the base paths.
const char *skip_dot_slash(const char *name)
{
  if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
    return name + 2;
  return name;
}

bool is_dir_path(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool filter_accepts(const char *path) { return !file_open_filter || file_open_filter(path); }
bool readable(const char *path) { return access(path, R_OK) == 0; }

void fill_info(FileInfo *out, const struct stat &st)
{
  *out = FileInfo{int64_t(st.st_size), int64_t(st.st_atime), int64_t(st.st_mtime), int64_t(st.st_ctime)};
}

// Calls fn(candidate) for the name under every base path in slot order (the empty base path gives the
// name as it is) until fn returns true. Candidates that would not fit are refused and skipped.
template <typename Fn>
bool for_each_base(const char *name, bool simplify, Fn &&fn)
{
  char path[FILE_PATH_BUF_SIZE];
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    // An empty base path uses the name as it is, without simplifying it.
    if (!*base)
    {
      if (fn(name))
        return true;
      continue;
    }
    if (!file_path_join(path, sizeof(path), base, name))
      continue;
    if (simplify)
      simplify_path(path);
    if (fn(path))
      return true;
  }
  return false;
}

// mkdir of every folder of the path from index start on, then of the path itself.
bool create_dirs_from(char *path, size_t start)
{
  if (!*path)
    return true;
  // Each folder prefix is made by briefly ending the string at its slash; failures there are
  // ignored and only the last mkdir decides the result, counting an existing folder as success.
  // For "/a/b/c" it makes "/a", "/a/b", then "/a/b/c".
  for (char *p = path + start; (p = strchr(p, '/')) != nullptr; p++)
  {
    size_t len = size_t(p - path);
    // The leading slash and a drive-style "x:" prefix are skipped rather than created.
    if (len == 0 || (len >= 2 && path[len - 1] == ':'))
      continue;
    *p = '\0';
    mkdir(path, 0777);
    *p = '/';
  }
  return mkdir(path, 0777) == 0 || errno == EEXIST;
}

// The returned path lives in this per-thread buffer and is overwritten by the next resolve call on
// the same thread.
thread_local char resolve_buf[RESOLVE_PATH_BUF_SIZE];

const char *resolve_path(const char *name, bool want_dir)
{
  if (!name)
    return nullptr;
  char *buf = resolve_buf;
  if (name[0] == '/')
  {
    if (!file_path_join(buf, RESOLVE_PATH_BUF_SIZE, "", name))
      return nullptr;
    simplify_path(buf);
    if (want_dir)
      return is_dir_path(buf) ? buf : nullptr;
    return (filter_accepts(buf) && readable(buf)) ? buf : nullptr;
  }
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (*base)
    {
      if (!file_path_join(buf, RESOLVE_PATH_BUF_SIZE, base, name))
        continue;
      simplify_path(buf);
      // Under a nonempty base path, a readable file or a folder is accepted whichever kind was
      // asked for.
      if ((filter_accepts(buf) && readable(buf)) || is_dir_path(buf))
        return buf;
    }
    else if (want_dir ? is_dir_path(name) : (filter_accepts(name) && readable(name)))
      return name;
  }
  return nullptr;
}
} // namespace

int file_stat(const char *name, FileInfo *out)
{
  if (!name || !out || !file_name_fits(name))
    return -1;
  VromfsImage *pack = nullptr;
  VromfsEntryRef entry = file_pack_find(name, &pack);
  // A pack entry wins over disk; its size comes from the entry and its modification time from the
  // provider when it has one, otherwise -1.
  if (entry.data)
  {
    const FilePackProvider *packs = file_get_pack_provider();
    int64_t mtime = (pack && packs && packs->packModTime) ? packs->packModTime(pack) : -1;
    *out = FileInfo{entry.size, -1, mtime, -1};
    return 0;
  }
  struct stat st;
  char path[FILE_PATH_BUF_SIZE];
  if (name[0] == '/')
  {
    strcpy(path, name);
    simplify_path(path);
    if (stat(path, &st) == 0)
    {
      fill_info(out, st);
      return 0;
    }
  }
  bool found = for_each_base(name, true, [&](const char *cand) { return stat(cand, &st) == 0; });
  if (!found)
    return -1;
  fill_info(out, st);
  return 0;
}

bool od_file_exist(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !*name)
    return false;
  char last = name[strlen(name) - 1];
  // A name ending in a separator is taken as a folder and never counts as a file.
  if (last == '/' || last == '\\')
    return false;
  if (!file_name_fits(name))
    return false;
  // A null pack pointer is passed because only the presence of the entry matters.
  if (file_pack_find(name, nullptr).data)
    return true;
  if (name[0] == '/')
  {
    char path[FILE_PATH_BUF_SIZE];
    strcpy(path, name);
    simplify_path(path);
    if (filter_accepts(path) && readable(path))
      return true;
  }
  return for_each_base(name, false, [](const char *cand) { return filter_accepts(cand) && readable(cand); });
}

bool dir_exists(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !file_name_fits(name))
    return false;
  // An absolute name is checked as given, without simplifying.
  if (name[0] == '/')
    return is_dir_path(name);
  return for_each_base(name, false, [](const char *cand) { return is_dir_path(cand); });
}

bool file_remove(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !file_name_fits(name))
    return false;
  auto remove_one = [](const char *path) {
    if (unlink(path) != 0)
      return false;
    // The deletion hook runs only after a successful unlink, and the base-path loop stops at the
    // first file removed.
    if (on_file_deleted)
      on_file_deleted(path);
    return true;
  };
  if (name[0] == '/')
    return remove_one(name);
  return for_each_base(name, false, remove_one);
}

bool file_rename(const char *old_name, const char *new_name)
{
  old_name = skip_dot_slash(old_name);
  new_name = skip_dot_slash(new_name);
  if (!old_name || !new_name || !file_name_fits(old_name) || !file_name_fits(new_name))
    return false;
  // For an absolute old name the new name is used as given, without joining it to any base.
  if (old_name[0] == '/')
    return rename(old_name, new_name) == 0;
  char new_path[FILE_PATH_BUF_SIZE];
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (!*base)
    {
      if (rename(old_name, new_name) == 0)
        return true;
      continue;
    }
    char old_path[FILE_PATH_BUF_SIZE];
    // Both names are joined to the same base, so a rename never moves a file between base paths.
    if (!file_path_join(old_path, sizeof(old_path), base, old_name) ||
        !file_path_join(new_path, sizeof(new_path), base, new_name))
      continue;
    if (rename(old_path, new_path) == 0)
      return true;
  }
  return false;
}

bool make_dirs(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !file_name_fits(name))
    return false;
  char path[FILE_PATH_BUF_SIZE];
  if (name[0] == '/')
  {
    strcpy(path, name);
    simplify_path(path);
    return create_dirs_from(path, 0);
  }
  for (int i = 0; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (!file_path_join(path, sizeof(path), base, name))
      continue;
    // Only the part after the base is simplified and created, so the base's own folders are left
    // as they are.
    size_t start = strlen(base);
    simplify_path(path + start);
    if (create_dirs_from(path, start))
      return true;
  }
  return false;
}

bool remove_dir(const char *name)
{
  name = skip_dot_slash(name);
  if (!name || !file_name_fits(name))
    return false;
  // rmdir removes only an empty folder; the first base path where it succeeds ends the search.
  return for_each_base(name, false, [](const char *cand) { return rmdir(cand) == 0; });
}

bool make_dir_for_file(const char *name)
{
  if (!name || !*name || !file_name_fits(name))
    return false;
  char path[FILE_PATH_BUF_SIZE];
  strcpy(path, name);
  simplify_path(path);
  char *slash = strrchr(path, '/');
  if (!slash)
    return true;
  *slash = '\0';
  // A name with no folder, or whose folder is the root (as in "/x"), needs nothing made and
  // returns true.
  if (!path[0] || dir_exists(path))
    return true;
  return make_dirs(path);
}

const char *resolve_file_path(const char *name) { return resolve_path(name, false); }
const char *resolve_dir_path(const char *name) { return resolve_path(name, true); }
