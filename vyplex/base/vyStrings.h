// String functions of the updater library: splitting, joining, trimming, replacing,
// prefix tests, SHA-1 and hexadecimal text, size formatting, argument quoting and the
// UTF-8 <-> UCS-2 conversion used at the boundary to the UI kit.
//
// Strings are byte strings (UTF-8 where they hold text). A "text" argument
// (const char*) is read up to its first NUL byte. A byte range is a string_view.
// UCS-2 strings are 16-bit little-endian units (std::u16string); characters outside
// the basic plane travel as surrogate pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Splitting. Empty input gives an empty result; empty parts between separators and a
// leading empty part are kept; a separator at the very end adds no empty last part.
std::vector<std::string> vy_split_char(const std::string &s, char sep);
std::vector<std::string> vy_split_str(const std::string &s, const std::string &sep);
std::set<std::string> vy_split_to_set(const std::string &s, char sep);
std::set<std::string> vy_split_to_set_str(const std::string &s, const char *sep);
// Parts begin at the start and after every separator byte; each part runs up to its
// NUL byte (bounded by the end of the vector).
std::vector<std::string> vy_split_bytes(const std::vector<uint8_t> &bytes, char sep);

// Joining: the separator goes before an element whenever the result is not empty yet.
// For the vector forms count -1 means every element from `first` on.
std::string vy_join_char(const std::vector<std::string> &parts, char sep, size_t first = 0, int64_t count = -1);
std::string vy_join_str(const std::vector<std::string> &parts, const std::string &sep, size_t first = 0,
  int64_t count = -1);
std::string vy_join_list_char(const std::list<std::string> &parts, char sep);
std::string vy_join_list_str(const std::list<std::string> &parts, const std::string &sep);
std::string vy_join_set_char(const std::set<std::string> &parts, char sep);
std::string vy_join_set(const std::set<std::string> &parts, const std::string &sep);

// Trimming of space, tab, line feed and carriage return on both ends.
std::string vy_trim(const std::string &s);
// ASCII letters in lower case; other bytes as they are.
std::string vy_lower_ascii(std::string s);
std::string vy_trim_bytes(std::string_view range);

// Replacing. The search restarts right after each inserted replacement.
std::string vy_replace_char(const std::string &s, char a, char b);
std::string vy_replace(const std::string &s, const std::string &what, const std::string &with);
std::string vy_replace_char_str(const std::string &s, char c, const std::string &with);
std::u16string vy_replace_char_w(const std::u16string &s, char16_t a, char16_t b);
std::u16string vy_replace_w(const std::u16string &s, const std::u16string &what, const std::u16string &with);
std::u16string vy_replace_char_str_w(const std::u16string &s, char16_t c, const std::u16string &with);

// Prefix tests.
bool vy_starts_with(std::string_view range, const char *prefix);
bool vy_str_starts_with(const char *text, const char *prefix);

// Digests and hexadecimal text.
void vy_sha1(const void *data, size_t len, std::vector<uint8_t> &digest);
std::string vy_to_hex(const void *data, size_t len);
std::string vy_sha1_hex(const void *data, size_t len);
// The value of one hexadecimal digit (either case), or -1.
inline int vy_hex_digit(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "%.1f%s" of the size in the largest unit whose value exceeds one half.
std::string vy_format_size(int64_t size, const char *unit1, const char *unit2, const char *unit3, const char *unit4);

// Command-line argument quoting.
std::string vy_quote_arg(const char *text);
std::string vy_join_args(const char *const *args, int count, int first);

// UTF-8 <-> UCS-2 (UTF-16LE units). Invalid input becomes U+FFFD.
std::string vy_ucs2_to_utf8(const std::u16string &s);
void vy_ucs2_to_utf8_into(const std::u16string &s, std::string &out);
std::string vy_ucs2_bytes_to_utf8(std::string_view range);
std::u16string vy_utf8_to_ucs2(const std::string &s);
void vy_utf8_to_ucs2_into(const std::string &s, std::u16string &out);

// Text answers.
std::map<std::string, std::string> vy_parse_key_values(std::string_view range);
std::vector<std::vector<std::string>> vy_parse_table(std::string_view range);
bool vy_set_indexed_values(std::map<std::string, std::string> &map, const char *name, const char *const *texts,
  unsigned count);
