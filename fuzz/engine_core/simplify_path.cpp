// Path normalisation of arbitrary text: no out-of-bounds access, the result is
// never longer than the input, and the path helpers accept whatever it leaves.
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<char> orig(data, data + size);
  orig.push_back('\0');
  std::vector<char> buf(orig);
  size_t before = strlen(buf.data());
  simplify_path(buf.data());
  if (strlen(buf.data()) > before)
    abort();

  std::vector<char> loc(before + 2);
  path_get_location(loc.data(), buf.data());
  if (strlen(loc.data()) > before)
    abort();
  std::vector<char> name(64);
  path_get_name_no_ext(name.data(), int(name.size()), orig.data());
  path_find_ext(buf.data());
  path_equal(buf.data(), orig.data()); // cut to PATH_STRING_MAX
  return 0;
}
