// Fuzzes the module import prologue reader and the blanking of the prologue. Blanking must keep
// the text's length and every line break, and must leave everything after the prologue as it
// was.
#include "prog/gameLibs/pivon/pvModules/pvImportPrologue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string text(reinterpret_cast<const char *>(data), size);
  ImportPrologue p;
  if (!parse_import_prologue(text.c_str(), 0, p))
    return p.error.empty() ? (abort(), 0) : 0;
  if (p.endPos > strlen(text.c_str()))
    abort();
  std::string blanked = text;
  blank_import_prologue(blanked.data(), p);
  if (blanked.size() != text.size() || blanked.compare(p.endPos, std::string::npos, text, p.endPos, std::string::npos) != 0)
    abort();
  for (size_t i = 0; i < p.endPos; i++)
    if ((text[i] == '\n') != (blanked[i] == '\n'))
      abort();
  return 0;
}
