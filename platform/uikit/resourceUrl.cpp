/*
 * Resolves the URLs that style sheets name and weeds out references with nothing to fetch.
 * resolveUrl keeps a reference that has its own scheme, gives a "//host" reference the base's
 * scheme, puts a "/path" reference under the base's scheme and authority, and otherwise joins the
 * reference to the base's directory. withoutDotSegments then folds "." and ".." in the joined
 * path.
 */
#include "platform/uikit/resourceUrl.h"

#include <vector>

namespace uikit
{
namespace
{
// Length of "scheme:" at the start, or 0 when the text has no scheme.
size_t schemeLength(std::string_view s)
{
  // A scheme must start with an ASCII letter; after that, letters, digits, "+", "-" and "." may
  // follow up to the colon.
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return 0;
  for (size_t i = 1; i < s.size(); ++i)
  {
    char c = s[i];
    if (c == ':')
      return i + 1;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return 0;
  }
  // Text with no colon has no scheme: "a/b" gives 0, while "http:x" gives 5.
  return 0;
}

// "a/./b/../c" -> "a/c"; ".." never climbs above the start of the path.
std::string withoutDotSegments(std::string_view path)
{
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> out;
  size_t at = absolute ? 1 : 0;
  // A path that ends in "." or ".." keeps a trailing slash: "a/b/.." gives "a/".
  bool trailing = false;
  while (at <= path.size())
  {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view seg = path.substr(at, end - at);
    trailing = false;
    if (seg == "..")
    {
      if (!out.empty())
        out.pop_back();
      trailing = true;
    }
    else if (seg == ".")
      trailing = true;
    else if (!seg.empty() || end == path.size())
      out.push_back(seg);
    at = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i)
  {
    if (i)
      result += '/';
    result += out[i];
  }
  if (trailing && !result.empty() && result.back() != '/')
    result += '/';
  return result;
}
}  // namespace

bool isFetchable(std::string_view ref)
{
  if (ref.empty() || ref[0] == '#')
    return false;
  size_t scheme = schemeLength(ref);
  // Only a five-character scheme can be "data:", which is compared without regard to case.
  if (scheme == 5)
  {
    std::string lower;
    for (char c : ref.substr(0, 5))
      lower.push_back(char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    if (lower == "data:")
      return false;
  }
  return true;
}

std::string resolveUrl(std::string_view base, std::string_view ref)
{
  if (base.empty() || schemeLength(ref))
    return std::string(ref);
  size_t scheme = schemeLength(base);
  // The base's "scheme://authority" part, when it has one.
  size_t pathStart = scheme;
  if (base.substr(scheme, 2) == "//")
  {
    size_t slash = base.find_first_of("/?#", scheme + 2);
    pathStart = slash == std::string_view::npos ? base.size() : slash;
  }
  std::string_view prefix = base.substr(0, pathStart);
  if (ref.substr(0, 2) == "//")
    return std::string(base.substr(0, scheme)) + std::string(ref);
  if (!ref.empty() && ref[0] == '/')
    return std::string(prefix) + withoutDotSegments(ref);
  std::string_view basePath = base.substr(pathStart);
  // The base's own query and fragment play no part in finding its directory.
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  size_t lastSlash = basePath.rfind('/');
  std::string dir = lastSlash == std::string_view::npos ? std::string() : std::string(basePath.substr(0, lastSlash + 1));
  // The query and fragment of the reference are kept as written.
  size_t tail = ref.find_first_of("?#");
  std::string_view refPath = ref.substr(0, tail);
  std::string_view rest = tail == std::string_view::npos ? std::string_view() : ref.substr(tail);
  return std::string(prefix) + withoutDotSegments(dir + std::string(refPath)) + std::string(rest);
}
}  // namespace uikit
