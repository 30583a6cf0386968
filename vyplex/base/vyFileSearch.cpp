// The folder search (a descriptor-based tree walk, glob for the rarer masks), its
// derived finds, and the tree deletion.
#include "vyplex/base/vyFileSystem.h"

#include "vyplex/base/vyLog.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace
{
const mode_t all_bits = static_cast<mode_t>(~mode_t(0));

// The folder part of a search pattern is a name, not a pattern: its glob characters
// are escaped so that glob takes them literally.
std::string escape_glob(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text)
  {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

std::string search_pattern(const VyPath &folder, const std::string &mask)
{
  VyPath m(mask);
  std::string pattern = escape_glob(folder.str());
  if (m.empty())
    return pattern;
  if (!pattern.empty() && pattern.back() != '/')
    pattern += '/';
  pattern += m.str();
  if (pattern.size() >= 2 && pattern.back() == '/' && pattern[pattern.size() - 2] != '\\')
    pattern.pop_back();
  return pattern;
}

bool matches_any(const VyPath &path, const std::set<std::string> &masks)
{
  for (const std::string &mask : masks)
    if (path.matches(mask))
      return true;
  return false;
}

// Deletes what a search for '*' would find under the open folder `fd` (entries whose
// names start with '.' are left), depth first, never following a symbolic link: links
// are removed themselves, and a folder is entered only through openat with
// O_NOFOLLOW, so the walk cannot leave the tree even if it changes meanwhile.
void delete_entries(int fd, const VyPath &folder, bool &ok)
{
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    ok = false;
    return;
  }
  std::vector<std::string> files, folders;
  while (dirent *e = readdir(dir))
  {
    if (e->d_name[0] == '.')
      continue;
    bool is_dir;
    if (e->d_type != DT_UNKNOWN)
      is_dir = e->d_type == DT_DIR;
    else
    {
      struct stat st;
      is_dir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    (is_dir ? folders : files).push_back(e->d_name);
  }
  for (const std::string &name : files)
  {
    VyPath path = folder.join(name);
    if (unlinkat(fd, name.c_str(), 0) == 0)
      vy_log("File %s removed", path.c_str());
    else
    {
      vy_log("Couldn't delete file %s, error %d", path.c_str(), errno);
      vy_log("Couldn't remove file %s", path.c_str());
      ok = false;
    }
  }
  for (const std::string &name : folders)
  {
    VyPath path = folder.join(name);
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0)
      delete_entries(sub, path, ok);
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0)
      vy_log("Folder %s removed", path.c_str());
    else
    {
      vy_log("Couldn't remove folder %s", path.c_str());
      ok = false;
    }
  }
  closedir(dir);
}
// The general form, for masks the walk below does not take (several components, a
// leading '.', empty): glob expands the whole pattern.
void glob_search(VyPathSet &result, const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, mode_t include, mode_t exclude, bool recursive, VyPathSet *visited)
{
  std::string pattern = search_pattern(folder, mask);
  glob_t g;
  memset(&g, 0, sizeof(g));
  if (glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) != 0)
  {
    globfree(&g);
    return;
  }
  for (size_t i = 0; i < g.gl_pathc; ++i)
  {
    VyPath entry(g.gl_pathv[i]);
    struct stat st;
    if (stat(entry.c_str(), &st) != 0)
    {
      vy_log("Couldn't read FS stat for %s", entry.c_str());
      continue;
    }
    if (recursive && S_ISDIR(st.st_mode))
    {
      if (visited->count(entry))
        vy_log("Folder %s was already visited during search", entry.c_str());
      else
      {
        visited->insert(entry);
        bool descend = true;
        struct stat lst;
        if (lstat(entry.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        {
          char target[4096];
          memset(target, 0, sizeof(target));
          if (readlink(entry.c_str(), target, sizeof(target) - 1) > 0)
          {
            VyPath target_path(target);
            if (visited->count(target_path))
            {
              vy_log("Symlink %s pointed to %s was already visited during search", entry.c_str(), target);
              descend = false;
            }
            else
              visited->insert(target_path);
          }
        }
        if (descend)
          vy_search(result, entry, mask, exclusions, include, exclude, true, visited);
      }
    }
    if ((st.st_mode & exclude) == 0 && (st.st_mode & include) != 0 && !matches_any(entry, exclusions))
      result.insert(entry);
  }
  globfree(&g);
}


// The walk for a mask of one component that does not start with '.': each folder is
// read once through its descriptor (openat + fdopendir), entries are typed by d_type
// and stat'ed only when that is unknown, or to classify a symbolic link by its target.
// Links are never followed into: the walk stays inside the tree, and a link to a
// folder is listed as a folder but not searched (when its target was searched, the
// visited-link line is logged as before).
//
// The entries of each folder are taken in the order of the result set (names folded
// to lower case; a searched folder's content sorts as its name followed by '/'), so
// that every path goes into the set at its end, with no tree search per entry.
class TreeWalk
{
public:
  TreeWalk(VyPathSet &result, const std::string &mask, const std::set<std::string> &exclusions, mode_t include,
    mode_t exclude, bool recursive, VyPathSet *visited) :
    result(result), mask(mask), exclusions(exclusions), include(include), exclude(exclude), recursive(recursive),
    visited(visited),
    // d_type gives the file type but not the permission bits: masks that test other
    // bits need the full mode of every entry.
    typeOnly((include == all_bits || (include & ~mode_t(S_IFMT)) == 0) && (exclude & ~mode_t(S_IFMT)) == 0),
    matchAll(mask == "*")
  {
  }

  void walk(int fd, const VyPath &folder);

private:
  // An entry of the folder being read; its texts sit in the folder's text buffer.
  struct Entry
  {
    uint32_t keyOfs, keyLen; // folded name, with '/' appended for a folder to search
    uint32_t nameOfs;        // the name, NUL-terminated
    bool search;             // a folder to search (else an entry to list)
  };

  VyPathSet &result;
  const std::string &mask;
  const std::set<std::string> &exclusions;
  mode_t include, exclude;
  bool recursive;
  VyPathSet *visited;
  bool typeOnly;
  bool matchAll; // "*": every name not starting with '.'
};

mode_t mode_of_type(unsigned char t)
{
  switch (t)
  {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_FIFO: return S_IFIFO;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    case DT_SOCK: return S_IFSOCK;
    default: return 0;
  }
}

// Appends the folded key and the name of an entry to the buffer.
void add_entry_texts(std::string &buf, const char *name, size_t len, bool search, uint32_t &key_ofs, uint32_t &key_len,
  uint32_t &name_ofs)
{
  key_ofs = uint32_t(buf.size());
  buf.append(name, len);
  for (size_t i = key_ofs; i < buf.size(); i++)
    if (buf[i] >= 'A' && buf[i] <= 'Z')
      buf[i] = char(buf[i] + ('a' - 'A'));
  if (search)
    buf += '/';
  key_len = uint32_t(buf.size() - key_ofs);
  name_ofs = uint32_t(buf.size());
  buf.append(name, len + 1);
}

void TreeWalk::walk(int fd, const VyPath &folder)
{
  DIR *dir = fdopendir(fd);
  if (!dir)
  {
    close(fd);
    return;
  }
  std::string prefix = folder.str();
  if (!prefix.empty() && prefix.back() != '/')
    prefix += '/';
  std::vector<Entry> entries;
  std::string texts;
  std::vector<std::string> links; // links to folders, in a recursive search
  std::string full;
  auto add = [&](const char *name, bool search) {
    Entry en;
    en.search = search;
    add_entry_texts(texts, name, strlen(name), search, en.keyOfs, en.keyLen, en.nameOfs);
    entries.push_back(en);
  };
  while (dirent *e = readdir(dir))
  {
    const char *name = e->d_name;
    if (name[0] == '.' || (!matchAll && fnmatch(mask.c_str(), name, FNM_PERIOD) != 0))
      continue;
    bool link = e->d_type == DT_LNK;
    mode_t mode = link ? 0 : mode_of_type(e->d_type);
    if (!typeOnly || (mode == 0 && !link))
    {
      struct stat st;
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        mode = 0;
      else if (S_ISLNK(st.st_mode))
        link = true, mode = 0;
      else
        mode = st.st_mode;
    }
    if (link)
    {
      // Classified by what it points to; an entry whose target cannot be read is skipped.
      struct stat st;
      mode = fstatat(dirfd(dir), name, &st, 0) == 0 ? st.st_mode : 0;
    }
    if (mode == 0)
    {
      full.assign(prefix).append(name);
      vy_log("Couldn't read FS stat for %s", VyPath(full).c_str());
      continue;
    }
    if (recursive && S_ISDIR(mode))
    {
      if (link)
        links.push_back(name);
      else
        add(name, true);
    }
    if ((mode & exclude) == 0 && (mode & include) != 0)
      add(name, false);
  }
  const char *tx = texts.data();
  std::sort(entries.begin(), entries.end(), [tx](const Entry &a, const Entry &b) {
    return std::string_view(tx + a.keyOfs, a.keyLen) < std::string_view(tx + b.keyOfs, b.keyLen);
  });
  for (const Entry &en : entries)
  {
    const char *name = texts.data() + en.nameOfs;
    full.assign(prefix).append(name);
    VyPath path(full);
    if (!en.search)
    {
      if (exclusions.empty() || !matches_any(path, exclusions))
        result.emplace_hint(result.end(), std::move(path));
      continue;
    }
    if (visited->count(path))
    {
      vy_log("Folder %s was already visited during search", path.c_str());
      continue;
    }
    visited->insert(path);
    int subfd = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subfd >= 0)
      walk(subfd, path);
  }
  for (const std::string &name : links)
  {
    full.assign(prefix).append(name);
    VyPath path(full);
    if (visited->count(path))
    {
      vy_log("Folder %s was already visited during search", path.c_str());
      continue;
    }
    visited->insert(path);
    char target[4096];
    memset(target, 0, sizeof(target));
    if (readlinkat(dirfd(dir), name.c_str(), target, sizeof(target) - 1) > 0)
    {
      VyPath target_path(target);
      if (visited->count(target_path))
        vy_log("Symlink %s pointed to %s was already visited during search", path.c_str(), target);
      else
        visited->insert(target_path);
    }
  }
  closedir(dir);
}

bool walkable_mask(const std::string &mask)
{
  return !mask.empty() && mask[0] != '.' && mask.find('/') == std::string::npos && mask.find('\\') == std::string::npos;
}
} // namespace

void vy_search(VyPathSet &result, const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, mode_t include, mode_t exclude, bool recursive, VyPathSet *visited)
{
  VyPathSet own_visited;
  if (!visited)
    visited = &own_visited;
  const std::string m = VyPath(mask).str();
  if (!walkable_mask(m))
  {
    glob_search(result, folder, mask, exclusions, include, exclude, recursive, visited);
    return;
  }
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  TreeWalk(result, m, exclusions, include, exclude, recursive, visited).walk(fd, folder);
}

VyPathSet vy_find_files(const VyPath &folder, const std::string &mask, bool recursive)
{
  return vy_find_files_except(folder, mask, {}, recursive);
}

VyPathSet vy_find_folders(const VyPath &folder, const std::string &mask, bool recursive)
{
  return vy_find_folders_except(folder, mask, {}, recursive);
}

VyPathSet vy_find_files_except(const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, bool recursive)
{
  VyPathSet result;
  vy_search(result, folder, mask, exclusions, all_bits, S_IFDIR, recursive);
  return result;
}

VyPathSet vy_find_folders_except(const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, bool recursive)
{
  VyPathSet result;
  vy_search(result, folder, mask, exclusions, S_IFDIR, 0, recursive);
  return result;
}

bool vy_is_folder_empty(const VyPath &folder)
{
  VyPathSet result;
  vy_search(result, folder, "*", {}, all_bits, 0, false);
  return result.empty();
}

bool vy_delete_tree(const VyPath &folder, bool keep_root)
{
  bool ok = true;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0)
    delete_entries(fd, folder, ok);
  else if (errno != ENOENT)
  {
    // Not a folder we may enter (a symbolic link among them): nothing inside is touched.
    vy_log("Couldn't remove folder %s", folder.c_str());
    return false;
  }
  if (!keep_root && rmdir(folder.c_str()) != 0)
  {
    vy_log("Couldn't remove folder %s", folder.c_str());
    ok = false;
  }
  return ok;
}
