// Fuzzes the detection and decoding of script files: the input is the file's content, read
// through an in-memory handle. Text without a marker or after EF BB BF must come through
// byte for byte up to its first zero byte; UCS-2 text must come out as well-formed UTF-8;
// a closure stream must be handed over whole from its first byte; a refusal must carry one
// of the loader's messages.
#include "script_vm/pvSourceFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void check(bool ok)
{
  if (!ok)
    std::abort();
}

// True when s is a sequence of complete UTF-8 characters of 1 to 4 bytes.
bool well_formed_utf8(const std::string &s)
{
  for (size_t i = 0; i < s.size();)
  {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size())
      return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
        return false;
    i += n;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string content(reinterpret_cast<const char *>(data), size);
  content.push_back(0); // fmemopen refuses an empty buffer; the handle sees only `size` bytes
  FILE *f = fmemopen(content.data(), size ? size : 1, "rb");
  if (!f)
    return 0;
  if (size == 0)
    fgetc(f); // an empty file: leave nothing to read
  PVSourceFile src;
  const char *error = nullptr;
  if (!pvstd_source_open_handle(&src, f, &error))
  {
    check(strcmp(error, "Unrecognized encoding") == 0 || strcmp(error, "io error") == 0);
    check(size >= 2 && data[0] == 0xEF && data[1] == 0xBB);
    check(src.file == nullptr);
    return 0;
  }
  std::string out;
  if (src.kind == PVSourceKind::ClosureStream)
  {
    char chunk[300];
    for (int64_t n; (n = pvstd_source_readbytes(&src, chunk, sizeof chunk)) != -1;)
    {
      check(n > 0 && n <= int64_t(sizeof chunk));
      out.append(chunk, size_t(n));
    }
    check(out == std::string(reinterpret_cast<const char *>(data), size));
  }
  else
  {
    PVSourceReadFunc rd = pvstd_source_reader(&src);
    for (int64_t c; (c = rd(&src)) != 0;)
    {
      check(c > 0 && c < 256 && out.size() <= 4 * size);
      out += char(c);
    }
    if (src.kind == PVSourceKind::Text || src.kind == PVSourceKind::Utf8Bom)
    {
      const size_t skip = src.kind == PVSourceKind::Utf8Bom ? 3 : 0;
      std::string expected(reinterpret_cast<const char *>(data) + skip, size - skip);
      expected = expected.substr(0, expected.find('\0'));
      check(out == expected);
    }
    else
      check(well_formed_utf8(out));
  }
  pvstd_source_close(&src);
  check(src.file == nullptr);
  return 0;
}
