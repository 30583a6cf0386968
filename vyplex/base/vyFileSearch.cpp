// The glob-based folder search, its derived finds, and the tree deletion.
#include "vyplex/base/vyFileSystem.h"

#include "vyplex/base/vyLog.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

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
} // namespace

void vy_search(VyPathSet &result, const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, mode_t include, mode_t exclude, bool recursive, VyPathSet *visited)
{
  VyPathSet own_visited;
  if (!visited)
    visited = &own_visited;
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
