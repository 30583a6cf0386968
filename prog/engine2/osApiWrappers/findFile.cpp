/*
 * Lists a folder's entries that match a wildcard mask, trying the base paths in slot order.
 * find_file_first copies the mask into the caller's state. search_base_paths then calls
 * search_prefix for each base path until one opens a folder with a match. find_file_next drains
 * the current directory before it moves on to the next slot. Each open search holds one slot of a
 * lock-guarded fixed iterator table, kept across base paths and given back when the base paths run
 * out or on close.
 */
#include "prog/engine2/osApiWrappers/findFile.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/critSec.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

// One open listing. An entry name is briefly appended to folder at folderEnd so it can be stat'ed.
// pattern points into the caller's mask, so that FindFileState must stay in place while the search
// is open.
struct FindDirIterator
{
  unsigned char entType;
  char entName[1024];
  int64_t atime, mtime, ctime, size;
  uint32_t mode;
  const char *pattern;
  char folder[516];
  char *folderEnd;
  DIR *dir;
  bool includeFolders;
  bool infoValid;
};

namespace
{
constexpr int PATH_MAX_LEN = 515;

struct IteratorTable
{
  CritSec cs;
  FindDirIterator slots[FIND_FILE_ITERATORS] = {};
  IteratorTable() { critsec_create(&cs, "find file iterators"); }
  ~IteratorTable() { critsec_destroy(&cs); }
};

IteratorTable &iterators()
{
  static IteratorTable t;
  return t;
}

void release_iterator(FindDirIterator *it)
{
  IteratorTable &t = iterators();
  CritSecAutoLock lock(t.cs);
  // Pointers outside the table and slots already free are ignored, so a null or released iterator
  // is harmless.
  if (it < t.slots || it >= t.slots + FIND_FILE_ITERATORS || !it->dir)
    return;
  closedir(it->dir);
  memset(it, 0, sizeof(*it));
}

bool next_match(FindDirIterator *it)
{
  while (dirent *de = readdir(it->dir))
  {
    const char *n = de->d_name;
    if (!strcmp(n, ".") || !strcmp(n, ".."))
      continue;
    if (!wildcard_match(it->pattern, n))
      continue;
    // These are the bytes left after the folder part, with one kept for the zero. A longer name is
    // still returned, but with infoValid false.
    size_t room = sizeof(it->folder) - size_t(it->folderEnd - it->folder) - 1;
    size_t len = strlen(n);
    struct stat st;
    it->infoValid = false;
    if (len <= room)
    {
      memcpy(it->folderEnd, n, len + 1);
      it->infoValid = stat(it->folder, &st) == 0;
      *it->folderEnd = 0;
    }
    // Entries whose type is DT_UNKNOWN are resolved through stat, so folders are still recognised.
    unsigned char type = de->d_type;
    if (type == DT_UNKNOWN && it->infoValid && S_ISDIR(st.st_mode))
      type = DT_DIR;
    if (type == DT_DIR && !it->includeFolders)
      continue;
    it->entType = type;
    strncpy(it->entName, n, sizeof(it->entName) - 1);
    it->entName[sizeof(it->entName) - 1] = 0;
    if (it->infoValid)
    {
      it->atime = st.st_atime;
      it->mtime = st.st_mtime;
      it->ctime = st.st_ctime;
      it->size = st.st_size;
      it->mode = st.st_mode;
    }
    return true;
  }
  return false;
}

void fill_state(FindFileState *s, const FindDirIterator *it)
{
  // Names longer than 515 characters are cut to fit foundName.
  strncpy(s->foundName, it->entName, PATH_MAX_LEN);
  s->foundName[PATH_MAX_LEN] = 0;
  s->attr = it->entType == DT_DIR ? FIND_ATTR_FOLDER : FIND_ATTR_FILE;
  if (it->infoValid)
  {
    s->atime = it->atime;
    s->mtime = it->mtime;
    s->ctime = it->ctime;
    s->size = int32_t(it->size);
    s->size64 = it->size;
  }
  else
  {
    s->atime = s->mtime = s->ctime = -1;
    s->size = 0;
    s->size64 = 0;
  }
}

bool search_prefix(const char *prefix, FindFileState *s)
{
  char path[PATH_MAX_LEN + 1];
  size_t pl = strlen(prefix), ml = strlen(s->mask);
  // A joined path longer than 515 characters counts as no match under this prefix.
  if (pl + ml > size_t(PATH_MAX_LEN))
    return false;
  memcpy(path, prefix, pl);
  memcpy(path + pl, s->mask, ml + 1);
  simplify_path(path);
  char folder[PATH_MAX_LEN + 1];
  path_get_location(folder, path);
  const char *pattern = path_get_file_name(s->mask);
  if (!pattern)
    return false;

  DIR *d = opendir(folder[0] ? folder : ".");
  if (!d)
    return false;
  // A search moving on to its next base path reuses its own slot and swaps in the new directory.
  if (!s->iter)
  {
    IteratorTable &t = iterators();
    CritSecAutoLock lock(t.cs);
    for (FindDirIterator &it : t.slots)
      if (!it.dir)
      {
        memset(&it, 0, sizeof(it));
        it.dir = d;
        s->iter = &it;
        break;
      }
    if (!s->iter)
    {
      closedir(d);
      return false;
    }
  }
  else
  {
    closedir(s->iter->dir);
    s->iter->dir = d;
  }
  FindDirIterator *it = s->iter;
  it->pattern = pattern;
  strcpy(it->folder, folder);
  it->folderEnd = it->folder + strlen(it->folder);
  it->includeFolders = (s->attrFilter & FIND_FILE_FOLDERS) != 0;
  // A folder with no match keeps the slot claimed for the next base path.
  if (!next_match(it))
    return false;
  fill_state(s, it);
  return true;
}

// Searches the base paths from slot `from` on; the first with a match becomes the base slot.
bool search_base_paths(FindFileState *s, int from)
{
  for (int i = from; i < MAX_BASE_PATHS; i++)
  {
    const char *base = base_path_at(i);
    if (!base)
      break;
    if (search_prefix(base, s))
    {
      s->baseSlot = i;
      return true;
    }
  }
  // No base path is left with a match, so the slot goes back to the table.
  release_iterator(s->iter);
  s->iter = nullptr;
  return false;
}
} // namespace

bool find_file_first(const char *mask, int attr_filter, FindFileState *s)
{
  if (!s)
    return false;
  s->baseSlot = -1;
  s->attrFilter = attr_filter & 0xFF;
  s->iter = nullptr;
  s->mask[0] = 0;
  if (mask)
  {
    strncpy(s->mask, mask, sizeof(s->mask) - 1);
    s->mask[sizeof(s->mask) - 1] = 0;
  }
  // A mask starting with '/' is searched once with an empty prefix, marked by base slot -2.
  if (s->mask[0] == '/')
  {
    if (search_prefix("", s))
    {
      s->baseSlot = -2;
      return true;
    }
    release_iterator(s->iter);
    s->iter = nullptr;
    return false;
  }
  return search_base_paths(s, 0);
}

bool find_file_next(FindFileState *s)
{
  if (!s)
    return false;
  if (s->iter && next_match(s->iter))
  {
    fill_state(s, s->iter);
    return true;
  }
  if (s->baseSlot == -2)
  {
    release_iterator(s->iter);
    s->iter = nullptr;
    s->baseSlot = -1;
    return false;
  }
  if (s->baseSlot >= MAX_BASE_PATHS)
    return false;
  release_iterator(s->iter);
  s->iter = nullptr;
  // Resumes after the slot that gave the last match; -1 starts from slot 0.
  return search_base_paths(s, s->baseSlot < 0 ? 0 : s->baseSlot + 1);
}

bool find_file_close(FindFileState *s)
{
  // After a failed first call or an exhausted search no iterator is held, so this returns false.
  if (!s || (s->baseSlot != -2 && (s->baseSlot < 0 || s->baseSlot >= MAX_BASE_PATHS)))
    return false;
  if (!s->iter)
    return false;
  release_iterator(s->iter);
  s->iter = nullptr;
  return true;
}

bool wildcard_match(const char *p, const char *n)
{
  if (!p || !n)
    return false;
  while (*p)
  {
    if (*p == '*')
    {
      // A run of '*' and '?' collapses: each '?' consumes one name character, so "*?*" needs at
      // least one.
      while (*p == '*' || *p == '?')
      {
        if (*p == '?')
        {
          if (!*n)
            return false;
          n++;
        }
        p++;
      }
      if (!*p)
        return true;
      // Tries the rest of the pattern at every later position. For "*.txt" against "a.txt", the
      // attempt at "a.txt" fails and the one at ".txt" matches.
      for (; *n; n++)
        if (wildcard_match(p, n))
          return true;
      return false;
    }
    if (!*n || (*p != '?' && *p != *n))
      return false;
    p++;
    n++;
  }
  return *n == 0;
}
