#include "vyplex/downloader/vydEntryNames.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydNoCase.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <unordered_map>

namespace
{
bool ends_with_no_case(std::string_view text, std::string_view end)
{
  return text.size() >= end.size() && vyd_equals_no_case(text.substr(text.size() - end.size()), end);
}

bool is_ascii(std::string_view text)
{
  for (char c : text)
    if (uint8_t(c) >= 0x80)
      return false;
  return true;
}

// The key two entries that would be one file share: normal form C, ASCII letters lowered.
std::string name_key(std::string_view path)
{
  std::string key = is_ascii(path) ? std::string(path) : vyd_unicode_nfc(path);
  for (char &c : key)
    c = char(vyd_lower(uint8_t(c)));
  return key;
}
} // namespace

const char *vyd_entry_name_problem(std::string_view path)
{
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  if (vyd_equals_no_case(first, ".obsolete"))
    return "it lies in the project's \".obsolete\" folder";
  if (slash == std::string_view::npos &&
      (ends_with_no_case(path, ".vyp") || ends_with_no_case(path, ".vyp.resume") || ends_with_no_case(path, ".vyp.update")))
    return "it names a side file of the project";
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i)
  {
    if (i == path.size() || path[i] == '/')
    {
      if (i - start > kVydMaxNameComponent)
        return "a component of its name is longer than 240 bytes";
      start = i + 1;
      continue;
    }
    const uint8_t c = uint8_t(path[i]);
    if (c < 0x20 || c == 0x7f)
      return "its name holds a control character";
  }
  return nullptr;
}

std::string vyd_unicode_nfc(std::string_view utf8)
{
  if (is_ascii(utf8))
    return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status))
    return std::string(utf8);
  int32_t wide = 0;
  status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &wide, utf8.data(), int32_t(utf8.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    return std::string(utf8);
  std::u16string source(size_t(wide), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), wide, nullptr, utf8.data(), int32_t(utf8.size()), &status);
  if (U_FAILURE(status))
    return std::string(utf8);
  // Composition never makes a text longer than its source... except for a few characters
  // that decompose and recompose; room for three times the length covers every case.
  std::u16string normal(source.size() * 3 + 4, u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = unorm2_normalize(nfc, source.data(), int32_t(source.size()), normal.data(), int32_t(normal.size()), &status);
  if (U_FAILURE(status))
    return std::string(utf8);
  std::string out(size_t(n) * 3 + 4, '\0');
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &bytes, normal.data(), n, &status);
  if (U_FAILURE(status))
    return std::string(utf8);
  out.resize(size_t(bytes));
  return out;
}

bool vyd_check_entry_names(const std::vector<VypManifest::Entry> &entries)
{
  std::unordered_map<std::string, size_t> byKey;
  byKey.reserve(entries.size());
  std::vector<std::string> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
  {
    const std::string &path = entries[i].path.str();
    if (const char *problem = vyd_entry_name_problem(path))
    {
      vy_log("Refused file %s: %s", path.c_str(), problem);
      return false;
    }
    keys[i] = name_key(path);
    const auto [it, added] = byKey.emplace(keys[i], i);
    if (!added)
    {
      vy_log("Refused file %s: it is the same file as %s once names are normalised", path.c_str(),
        entries[it->second].path.c_str());
      return false;
    }
  }
  for (size_t i = 0; i < entries.size(); ++i)
  {
    const std::string &key = keys[i];
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    {
      const auto it = byKey.find(key.substr(0, slash));
      if (it != byKey.end())
      {
        vy_log("Refused file %s: it is also the folder of file %s", entries[it->second].path.c_str(),
          entries[i].path.c_str());
        return false;
      }
    }
  }
  return true;
}
