#include "launcher/script_api/scriptFolders.h"

#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/launcherModule.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logFile.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyPath.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::vector<std::string> split(const std::string &path)
{
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size())
  {
    size_t j = path.find('/', i);
    if (j == std::string::npos)
      j = path.size();
    if (j > i)
      parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}
} // namespace

std::string ScriptFolders::resolve(const std::string &input)
{
  if (input.empty())
    return std::string();
  std::string path = VyPath(input).str();
  if (path.empty())
    return std::string();
  if (path[0] != '/')
  {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd)))
      return std::string();
    path = std::string(cwd) + "/" + path;
  }
  // Walk the components: every existing prefix is replaced by its real path (links followed);
  // ".." then steps up from the real folder, so it cannot hide a link.
  std::string current = "/";
  bool existing = true;
  for (const std::string &part : split(path))
  {
    if (part == ".")
      continue;
    if (part == "..")
    {
      size_t slash = current.find_last_of('/');
      current = slash == 0 ? "/" : current.substr(0, slash);
      // Stepping back out of the missing part reaches real folders again, whose links count.
      struct stat st;
      if (!existing && lstat(current.c_str(), &st) == 0)
        existing = true;
      continue;
    }
    std::string next = current == "/" ? "/" + part : current + "/" + part;
    if (existing)
    {
      char real[PATH_MAX];
      if (realpath(next.c_str(), real))
      {
        current = real;
        continue;
      }
      // A link that leads nowhere (dangling, a loop) would be followed by whoever creates or
      // opens the path: its destination is unknown, so the path resolves to nothing.
      struct stat st;
      if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::string();
      existing = false;
    }
    current = next;
  }
  return current;
}

bool ScriptFolders::within(const std::string &root, const std::string &path)
{
  if (root.empty() || path.empty())
    return false;
  if (path == root)
    return true;
  if (root == "/")
    return path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

void ScriptFolders::add(const std::string &folder)
{
  if (folder.empty())
    return;
  std::lock_guard<std::mutex> g(mutex_);
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end())
    folders_.push_back(folder);
}

void ScriptFolders::remove(const std::string &folder)
{
  std::lock_guard<std::mutex> g(mutex_);
  folders_.erase(std::remove(folders_.begin(), folders_.end(), folder), folders_.end());
}

void ScriptFolders::clear()
{
  std::lock_guard<std::mutex> g(mutex_);
  folders_.clear();
}

std::string ScriptFolders::resolveInside(const std::string &path)
{
  std::string resolved = resolve(path);
  if (resolved.empty() || resolved == "/")
    return std::string();
  std::string home = resolve(vy_home_folder().str());
  if (!home.empty() && resolved == home)
    return std::string();

  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> g(mutex_);
    roots = folders_;
  }
  roots.push_back(log_get_dir());
  if (!mac_game_dir.empty())
    roots.push_back(game_dir_path());
  for (const std::string &root : roots)
  {
    std::string r = resolve(root);
    // A root that is the file system's root or the home folder itself grants nothing.
    if (r.empty() || r == "/" || r == home)
      continue;
    if (within(r, resolved))
      return resolved;
  }
  return std::string();
}

std::string ScriptFolders::resolveEntryInside(const std::string &path)
{
  std::string target = resolveInside(path);
  if (target.empty())
    return std::string();
  VyPath entry(path);
  std::string name = entry.getName().str();
  // "." and ".." name folders, whose resolved form is the entry itself.
  if (name == "." || name == "..")
    return target;
  VyPath parent = entry.getParent();
  std::string folder = resolveInside(parent.empty() ? std::string(".") : parent.str());
  if (folder.empty())
    return std::string();
  return folder + "/" + name; // never "/": the root is never inside
}

ScriptFolders &script_folders()
{
  static ScriptFolders folders;
  return folders;
}

std::string script_path_inside(const std::string &path)
{
  std::string inside = script_folders().resolveInside(path);
  if (inside.empty())
    debug("Path %s is outside the launcher's folders, refused", path.c_str());
  return inside;
}
