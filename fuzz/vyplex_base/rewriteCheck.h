#pragma once
// Shared by the reader fuzzers: text a writer produced from an accepted tree must read back and
// write out to the very same bytes; anything else stops the fuzzer.
#include <cstdlib>
#include <string>

template <typename Coder>
void check_rewrite_is_stable(const std::string &first)
{
  Coder again;
  if (!again.parseString(first))
    std::abort();
  std::string second;
  if (!again.write(second) || first != second)
    std::abort();
}
