// Fuzzes the bencode reader (with the info-hash) and checks that whatever it accepts
// encodes and reads back to the same bytes.
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyBencoder.h"

#include "fuzz/vyplex_base/rewriteCheck.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  VyParserVal::Bytes input(data, data + size);
  VyBencoder coder;
  VyParserVal::Bytes hash;
  if (!coder.parse(input, &hash))
    return 0;
  if (input[0] == 'd' && coder.root.hasKey("info") && hash.size() != 20)
    std::abort();
  // Reading never inserts.
  size_t members = coder.root.getDict().size();
  (void)coder.root["no such key"]["deeper"].getInt();
  if (coder.root.getDict().size() != members)
    std::abort();

  std::string first;
  if (!coder.write(first))
    std::abort(); // every tree from the reader can be encoded
  check_rewrite_is_stable<VyBencoder>(first);
  return 0;
}
