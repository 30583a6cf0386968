/*
 * Normalises mount names component by component, joins a prefix with an entry name, and gives the
 * case-insensitive byte order used as the table's map comparator.
 */
#include "launcher/script_api/mountName.h"

#include <cctype>

namespace
{
// The normal form, which may be empty; nullopt for an absolute name, a ".." component or a zero
// byte.
std::optional<std::string> normal_form(std::string_view name)
{
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size())
  {
    char c = name[i];
    if (c == '\0')
      return std::nullopt;
    if (c == '/' || c == '\\')
    {
      // Only a separator at position 0 makes the name absolute; later separator runs are skipped,
      // folding "a//b" into "a/b".
      if (i == 0)
        return std::nullopt; // absolute
      ++i;
      continue;
    }
    size_t end = i;
    while (end < name.size() && name[end] != '/' && name[end] != '\\')
    {
      if (name[end] == '\0')
        return std::nullopt;
      ++end;
    }
    std::string_view part = name.substr(i, end - i);
    if (part == "..")
      return std::nullopt;
    if (part != ".")
    {
      // A separator goes only between kept parts, so no leading or trailing '/' appears.
      if (!out.empty())
        out += '/';
      out.append(part);
    }
    i = end;
  }
  return out;
}
} // namespace

std::optional<std::string> normalize_mount_name(std::string_view name)
{
  std::optional<std::string> out = normal_form(name);
  // normal_form accepts "." and "./", which become empty; here an empty form counts as no name.
  if (!out || out->empty())
    return std::nullopt;
  return out;
}

std::optional<std::string> join_mount_name(std::string_view prefix, std::string_view entry)
{
  std::optional<std::string> e = normalize_mount_name(entry);
  if (!e)
    return std::nullopt;
  // The prefix goes through normal_form rather than normalize_mount_name, so "" and "." are
  // accepted as the root.
  std::optional<std::string> p = normal_form(prefix);
  if (!p)
    return std::nullopt;
  if (p->empty())
    return e;
  return *p + '/' + *e;
}

bool MountNameLess::operator()(std::string_view a, std::string_view b) const
{
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
  {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb)
      return ca < cb;
  }
  return a.size() < b.size();
}
