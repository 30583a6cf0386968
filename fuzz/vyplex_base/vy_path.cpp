// VyPath on arbitrary texts: normalising, canonicalizing, relative paths and mask matching
// neither crash nor read out of bounds, and a canonical absolute path has no "." or ".."
// left in it.
#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Masks are matched by fnmatch, whose work grows with the count of '*': keep inputs short.
  if (size > 512)
    return 0;
  const std::string all(reinterpret_cast<const char *>(data), size);
  // Two texts split at the first NUL: a path and a base (or a mask).
  const size_t cut = all.find('\0');
  const std::string first = all.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : all.substr(cut + 1);

  VyPath path(first), base(second);
  VyPath canon = path;
  canon.canonicalize();
  if (canon.isAbsolute())
    for (const std::string &part : {std::string("/../"), std::string("/./")})
      if ((canon.str() + "/").find(part) != std::string::npos)
        abort();

  (void)path.relativeTo(base);
  (void)canon.relativeTo(VyPath(base).canonicalize());
  (void)path.isAncestorOf(base);
  (void)path.ancestors();
  (void)path.getParent();
  (void)path.getName();
  (void)path.stripFirstPart();
  (void)path.withoutExtension();
  (void)path.matches(second);
  (void)path.nameMatches(second);
  (void)path.matchesMask(base);
  return 0;
}
