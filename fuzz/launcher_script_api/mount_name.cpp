// Names of the mount table: the normal form is stable (normalising it again changes nothing),
// holds no '\', no empty, "." or ".." component and no leading '/', and a name joined under a
// prefix always stays below that prefix. Input: prefix, a zero byte, entry name.
#include "launcher/script_api/mountName.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
void check_normal(const std::string &n)
{
  if (n.empty() || n[0] == '/' || n.back() == '/' || n.find('\\') != std::string::npos ||
      n.find("//") != std::string::npos || n.find('\0') != std::string::npos)
    abort();
  size_t pos = 0;
  while (pos <= n.size())
  {
    size_t end = n.find('/', pos);
    if (end == std::string::npos)
      end = n.size();
    std::string_view part(n.data() + pos, end - pos);
    if (part.empty() || part == "." || part == "..")
      abort();
    pos = end + 1;
  }
  std::optional<std::string> again = normalize_mount_name(n);
  if (!again || *again != n)
    abort();
  MountNameLess less;
  if (less(n, n))
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string_view in(reinterpret_cast<const char *>(data), size);
  if (std::optional<std::string> n = normalize_mount_name(in))
    check_normal(*n);
  size_t cut = in.find('\0');
  if (cut == std::string_view::npos)
    return 0;
  std::string_view prefix = in.substr(0, cut), entry = in.substr(cut + 1);
  std::optional<std::string> joined = join_mount_name(prefix, entry);
  if (!joined)
    return 0;
  check_normal(*joined);
  std::optional<std::string> p = normalize_mount_name(prefix);
  if (p && joined->compare(0, p->size() + 1, *p + "/") != 0)
    abort();
  return 0;
}
