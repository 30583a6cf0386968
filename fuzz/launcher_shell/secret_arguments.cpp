// The masking of secret command-line arguments: one argument per input line. The result has
// as many arguments, masking it again changes nothing, and no credential switch keeps a value.
#include "launcher/shell/secretArguments.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i)
    if (data[i] == '\n')
      args.emplace_back();
    else
      args.back().push_back(char(data[i]));
  const std::vector<std::string> masked = mask_secret_arguments(args);
  if (masked.size() != args.size() || mask_secret_arguments(masked) != masked)
    abort();
  for (const std::string &arg : masked)
  {
    const size_t sep = arg.find_first_of(":=");
    if ((arg[0] == '-' || arg[0] == '/') && sep != std::string::npos && sep + 1 < arg.size())
    {
      const size_t begin = arg.compare(0, 2, "--") == 0 ? 2 : 1;
      if (begin <= sep && is_secret_key(std::string_view(arg).substr(begin, sep - begin)) &&
        arg.compare(sep + 1, std::string::npos, kMaskedValue) != 0)
        abort();
    }
  }
  return 0;
}
