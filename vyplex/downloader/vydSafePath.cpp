/*
 * Decides whether a path from a manifest or archive may be used below a folder: first by its text
 * alone, then by checking its existing components on disk for links.
 */
#include "vyplex/downloader/vydSafePath.h"

#include <sys/stat.h>

bool vyd_is_safe_relative(std::string_view path)
{
  if (path.empty() || path[0] == '/' || path[0] == '~')
    return false;
  size_t start = 0;
  // The loop runs one step past the end so that the last component is checked like the others. The
  // empty-component test catches "a//b" and a trailing slash.
  for (size_t i = 0; i <= path.size(); ++i)
  {
    if (i < path.size())
    {
      char c = path[i];
      if (c == '\\' || c == '\0')
        return false;
      if (c != '/')
        continue;
    }
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = i + 1;
  }
  return true;
}

bool vyd_is_plain_component(std::string_view name)
{
  if (name == "." || name == "..")
    return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0')
      return false;
  return true;
}

bool vyd_path_inside(const VyPath &folder, std::string_view relative, VyPath &out)
{
  if (!vyd_is_safe_relative(relative))
    return false;
  std::string full = folder.str();
  if (!full.empty() && full.back() != '/')
    full += '/';
  const size_t base = full.size();
  full.append(relative);
  // Every existing component below the folder must be a real folder or file, never a
  // link; the walk stops at the first component that does not exist.
  for (size_t i = base; i <= full.size(); ++i)
  {
    if (i < full.size() && full[i] != '/')
      continue;
    // Each prefix ends at a separator or at the end of the text, so only what lies below the
    // folder is checked, never the folder itself.
    std::string prefix = full.substr(0, i);
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0)
      break;
    if (S_ISLNK(st.st_mode))
      return false;
  }
  out = VyPath(folder).join(std::string(relative));
  return true;
}

bool vyd_full_path_inside(const VyPath &folder, const VyPath &full)
{
  std::string base = folder.str();
  if (base.empty())
    return false;
  if (base.back() != '/')
    base += '/';
  const std::string &text = full.str();
  // The full path must be longer than the folder plus its slash. With folder "/g", the path "/g"
  // itself is not inside, and "/gx/a" fails the prefix test.
  if (text.size() <= base.size() || text.compare(0, base.size(), base) != 0)
    return false;
  VyPath out;
  return vyd_path_inside(folder, std::string_view(text).substr(base.size()), out);
}
