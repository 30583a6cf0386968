/*
 * Decides whether a manifest's entry paths may become files in the project folder. Each path is
 * first checked alone for reserved top-level folders, side-file names, over-long components and
 * control bytes. Paths are then keyed by normal form C with ASCII letters lowered, so two entries
 * that would land on one file, or a file whose path is also another entry's folder, refuse the
 * whole manifest. When the stop callback says so, the check ends early, returning false with the
 * problem text left empty.
 */
#include "vyplex/downloader/vydEntryNames.h"

#include "vyplex/base/vyNoCase.h"
#include "vyplex/downloader/vydStrayCopies.h"

#include <boost/locale/conversion.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/generator.hpp>

#include <unordered_map>

namespace
{
bool ends_with_no_case(std::string_view text, std::string_view end)
{
  // The size check keeps substr from being asked to start before the text begins.
  return text.size() >= end.size() && vy_equals_no_case(text.substr(text.size() - end.size()), end);
}

bool is_ascii(std::string_view text)
{
  // Any byte with the high bit set makes the text non-ASCII, which sends it through normalisation.
  for (char c : text)
    if (uint8_t(c) >= 0x80)
      return false;
  return true;
}

// The key two entries that would be one file share: normal form C, ASCII letters lowered.
std::string name_key(std::string_view path)
{
  // ASCII paths skip normalisation, since normal form C leaves them unchanged; the lowering goes
  // byte by byte.
  std::string key = is_ascii(path) ? std::string(path) : vyd_unicode_nfc(path);
  for (char &c : key)
    c = char(vy_lower(uint8_t(c)));
  return key;
}
} // namespace

const char *vyd_entry_name_problem(std::string_view path)
{
  // Only the first component is compared with the reserved folders, so "a/.obsolete/x" passes.
  const size_t slash = path.find('/');
  const std::string_view first = path.substr(0, slash);
  if (vy_equals_no_case(first, ".obsolete"))
    return "it lies in the project's \".obsolete\" folder";
  if (vy_equals_no_case(first, kVydCopyFolder))
    return "it lies in the project's \".vydcopy\" folder";
  // Side-file suffixes are refused only at the top level: "sub/x.vyp" is allowed.
  if (slash == std::string_view::npos &&
      (ends_with_no_case(path, ".vyp") || ends_with_no_case(path, ".vyp.resume") || ends_with_no_case(path, ".vyp.update")))
    return "it names a side file of the project";
  size_t start = 0;
  // Running i up to size() measures the last component as if a '/' followed it; "ab/cde" checks
  // lengths 2 then 3.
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
    // Control bytes are 0x00 to 0x1f and DEL; bytes from 0x80 up pass here.
    if (c < 0x20 || c == 0x7f)
      return "its name holds a control character";
  }
  return nullptr;
}

std::string vyd_unicode_nfc(std::string_view utf8)
{
  if (is_ascii(utf8))
    return std::string(utf8);
  std::string text(utf8);
  try
  {
    // A name that is not UTF-8 is compared as its bytes: normalising it would drop the bad
    // bytes and make unrelated names equal.
    (void)boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::stop);
    // The normal form's tables come with the locale library's Unicode back end; the locale's
    // name only picks the character set.
    static const std::locale unicode = boost::locale::generator()("C.UTF-8");
    return boost::locale::normalize(text, boost::locale::norm_nfc, unicode);
  }
  catch (const std::exception &)
  {
    return text;
  }
}

bool vyd_check_entry_names(const std::vector<VypManifest::Entry> &entries, const VypManifest::Stop &stopped,
  std::string &problem)
{
  problem.clear();
  // The stop callback is asked only on every kVypStopEvery-th entry, starting with the first, and
  // only when one is given.
  auto stopAt = [&](size_t i) { return i % kVypStopEvery == 0 && stopped && stopped(); };
  std::unordered_map<std::string, size_t> byKey;
  byKey.reserve(entries.size());
  std::vector<std::string> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (stopAt(i))
      return false;
    const std::string &path = entries[i].path.str();
    if (const char *why = vyd_entry_name_problem(path))
    {
      problem = "Refused file " + path + ": " + why;
      return false;
    }
    keys[i] = name_key(path);
    // emplace keeps the first entry for a key, so the message names the earlier path this one
    // clashes with.
    const auto [it, added] = byKey.emplace(keys[i], i);
    if (!added)
    {
      problem = "Refused file " + path + ": it is the same file as " + entries[it->second].path.str() +
                " once names are normalised";
      return false;
    }
  }
  // This second pass runs only once every key is known, so a folder clash is found whichever of
  // the two entries comes first.
  for (size_t i = 0; i < entries.size(); ++i)
  {
    if (stopAt(i))
      return false;
    const std::string &key = keys[i];
    // Each '/' in the key marks the end of one enclosing folder; key "a/b/c" looks up "a" and then
    // "a/b".
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    {
      // Folders are compared as keys, so a file whose path differs from a folder only in case or
      // normal form still clashes.
      const auto it = byKey.find(key.substr(0, slash));
      if (it != byKey.end())
      {
        problem = "Refused file " + entries[it->second].path.str() + ": it is also the folder of file " +
                  entries[i].path.str();
        return false;
      }
    }
  }
  return true;
}
