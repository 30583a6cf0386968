/*
 * Derives bundle paths from where the executable lies and finds the program a bundle starts; the
 * main bundle is worked out once, on the first call, through function-local statics. Nib loading
 * goes through one replaceable function pointer whose default always answers false, so
 * application_main stops unless a host installed a loader.
 */
#include "platform/app/bundle.h"

#include "platform/app/processInfo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace papp
{
namespace
{
bool default_nib_loader(const char *, void *) { return false; }
NibLoader nibLoader = default_nib_loader;

bool ends_with(const std::string &s, const std::string &tail)
{
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_executable_file(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string Bundle::name() const
{
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/a/Viewer.app" gives "Viewer"; a folder without the suffix gives the process name instead.
  if (ends_with(last, ".app"))
    return last.substr(0, last.size() - 4);
  return process_name();
}

bool bundle_for_executable(const std::string &executable, Bundle &out)
{
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos)
    return false;
  std::string folder = executable.substr(0, slash);
  const std::string tail = "/Contents/MacOS";
  // "/a/V.app/Contents/MacOS/v" gives path "/a/V.app"; "/Contents/MacOS/v" is refused because the
  // bundle path would be empty.
  if (!ends_with(folder, tail) || folder.size() == tail.size())
    return false;
  out.path = folder.substr(0, folder.size() - tail.size());
  out.executable = executable;
  return true;
}

const Bundle *main_bundle()
{
  static Bundle bundle;
  static bool found = bundle_for_executable(executable_path(), bundle);
  return found ? &bundle : nullptr;
}

std::string bundle_program(const std::string &bundlePath)
{
  std::string folder = bundlePath;
  // Trailing slashes are stripped so "V.app/" still ends in ".app"; a lone "/" is kept.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  Bundle b;
  b.path = folder;
  size_t slash = folder.rfind('/');
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (ends_with(last, ".app"))
  {
    std::string named = b.executableFolder() + "/" + last.substr(0, last.size() - 4);
    if (is_executable_file(named))
      return named;
  }
  std::vector<std::string> names;
  if (DIR *d = opendir(b.executableFolder().c_str()))
  {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    closedir(d);
  }
  // readdir order is unspecified; sorting makes the fallback pick the alphabetically first
  // executable every time.
  std::sort(names.begin(), names.end());
  for (const std::string &n : names)
    if (is_executable_file(b.executableFolder() + "/" + n))
      return b.executableFolder() + "/" + n;
  return std::string();
}

NibLoader bundle_exchange_nib_loader(NibLoader loader)
{
  NibLoader old = nibLoader;
  // A null loader puts the default back, so bundle_load_nib_named never calls through a null
  // pointer.
  nibLoader = loader ? loader : default_nib_loader;
  return old;
}

bool bundle_load_nib_named(const char *name, void *owner) { return nibLoader(name, owner); }
}  // namespace papp
