// Update list reader on any bytes: what it accepts encodes and reads back unchanged
// (up to each text's first NUL byte: the list crosses the library's boundary as C texts).
#include "vyplex/downloader/vydSideFiles.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<std::string> first;
  if (!vyd_decode_update_list(data, size, first))
    return 0;
  VydStrings list(first);
  const std::string encoded = vyd_encode_update_list(list);
  std::vector<std::string> second;
  if (!vyd_decode_update_list(reinterpret_cast<const uint8_t *>(encoded.data()), encoded.size(), second))
    std::abort();
  for (std::string &s : first)
    s.resize(std::strlen(s.c_str()));
  if (second != first)
    std::abort();
  return 0;
}
