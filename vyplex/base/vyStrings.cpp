/*
 * Provides the library's string helpers: splitting and joining, trimming, character and substring
 * replacement, prefix tests, SHA-1 digests and hex text, size and command-line formatting,
 * UCS-2/UTF-8 conversion, and parsing of key=value answers and ';'-separated tables. Every split
 * except vy_split_bytes goes through split_by, which cuts each part at its first NUL byte, and
 * every join goes through join_range. Both text conversions go through convert, which runs iconv
 * with a fixed output capacity and replaces rejected input instead of failing. The functions keep
 * no state between calls.
 */
#include "vyplex/base/vyStrings.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <openssl/evp.h>

namespace
{
// A part of a split is taken as text: it ends at its first NUL byte.
std::string part_as_text(const char *begin, size_t len)
{
  // Example: a part holding "ab\0cd" yields "ab".
  const void *nul = memchr(begin, 0, len);
  return std::string(begin, nul ? static_cast<const char *>(nul) - begin : len);
}

// The one split loop: calls add(part) for each part of s separated by sep.
template <typename Add>
void split_by(const std::string &s, std::string_view sep, Add add)
{
  // An empty input gives no parts at all, not one empty part.
  if (s.empty())
    return;
  if (sep.empty())
  {
    // Callers never split by an empty separator; the whole input is one part.
    add(part_as_text(s.data(), s.size()));
    return;
  }
  size_t p = 0;
  while (true)
  {
    size_t q = s.find(sep, p);
    size_t end = q == std::string::npos ? s.size() : q;
    // Leading and doubled separators give empty parts: "/a//b" split by '/' gives "", "a", "" and
    // "b".
    add(part_as_text(s.data() + p, end - p));
    if (q == std::string::npos)
      break;
    p = q + sep.size();
    // A separator at the very end adds no empty last part: "a/b/" gives "a" and "b".
    if (p >= s.size())
      break;
  }
}

template <typename It, typename Sep>
std::string join_range(It begin, It end, const Sep &sep)
{
  std::string out;
  for (It it = begin; it != end; ++it)
  {
    // The separator is added only once the output is non-empty, so empty parts at the start
    // vanish: "", "a" and "b" joined by '/' give "a/b", while a later empty part still adds one,
    // so "a", "" and "b" give "a//b".
    if (!out.empty())
      out += sep;
    out += *it;
  }
  return out;
}

template <typename Vec, typename Sep>
std::string join_vector(const Vec &parts, const Sep &sep, size_t first, int64_t count)
{
  // A `first` at or past the end gives an empty string.
  if (first >= parts.size())
    return std::string();
  size_t avail = parts.size() - first;
  // A negative count means all parts from `first` on, and a count beyond the end is cut to it:
  // with five parts, first 2 and count 10 join parts 2 to 4.
  size_t n = (count < 0 || static_cast<uint64_t>(count) > avail) ? avail : static_cast<size_t>(count);
  return join_range(parts.begin() + first, parts.begin() + first + n, sep);
}

bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <typename Str>
Str replace_all(const Str &s, const Str &what, const Str &with)
{
  Str out = s;
  if (what.empty())
    return out; // callers never search for nothing; nothing is replaced
  size_t p = out.find(what);
  while (p != Str::npos)
  {
    out.replace(p, what.size(), with);
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // replaced again: replacing "a" with "aa" turns "aa" into "aaaa".
    p = out.find(what, p + with.size());
  }
  return out;
}

// Converts with iconv in as few calls as possible. A byte sequence that the converter
// rejects (invalid, unrepresentable or cut off at the end) becomes `replacement` and
// the conversion goes on after `skip` input bytes, so one bad character never loses
// the whole text. Returns false only when the converter cannot be opened.
bool convert(const char *to, const char *from, const char *in, size_t in_len, size_t out_cap, size_t skip,
  std::string_view replacement, std::string &out)
{
  out.clear();
  if (in_len == 0)
    return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  // The buffer is sized once and never grown; each caller passes a capacity that holds the
  // converted text plus every replacement.
  out.resize(out_cap);
  char *src = const_cast<char *>(in);
  size_t src_left = in_len;
  char *dst = out.data();
  size_t dst_left = out_cap;
  bool ok = true;
  while (src_left > 0)
  {
    // A result other than -1 means all remaining input was converted, and the loop ends.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1))
      break;
    if (errno != EILSEQ && errno != EINVAL)
    {
      ok = false; // E2BIG cannot happen with the capacities used; treat it as failure
      break;
    }
    // A replacement that no longer fits ends the conversion as a failure.
    if (dst_left < replacement.size())
    {
      ok = false;
      break;
    }
    memcpy(dst, replacement.data(), replacement.size());
    dst += replacement.size();
    dst_left -= replacement.size();
    size_t n = errno == EINVAL ? src_left : std::min(skip, src_left); // EINVAL: cut off at the end
    src += n;
    src_left -= n;
  }
  iconv_close(cd);
  // After any failure past iconv_open, the output is emptied and the result is still true.
  if (!ok)
  {
    out.clear();
    return true;
  }
  // The output is trimmed to the bytes actually written.
  out.resize(out_cap - dst_left);
  return true;
}

const char utf8_replacement[] = "\xEF\xBF\xBD";
const char utf16le_replacement[] = "\xFD\xFF";
} // namespace

std::vector<std::string> vy_split_char(const std::string &s, char sep)
{
  std::vector<std::string> out;
  split_by(s, std::string_view(&sep, 1), [&](std::string &&p) { out.push_back(std::move(p)); });
  return out;
}

std::vector<std::string> vy_split_str(const std::string &s, const std::string &sep)
{
  std::vector<std::string> out;
  split_by(s, sep, [&](std::string &&p) { out.push_back(std::move(p)); });
  return out;
}

std::set<std::string> vy_split_to_set(const std::string &s, char sep)
{
  std::set<std::string> out;
  split_by(s, std::string_view(&sep, 1), [&](std::string &&p) { out.insert(std::move(p)); });
  return out;
}

std::set<std::string> vy_split_to_set_str(const std::string &s, const char *sep)
{
  std::set<std::string> out;
  split_by(s, sep ? std::string_view(sep) : std::string_view(), [&](std::string &&p) { out.insert(std::move(p)); });
  return out;
}

std::vector<std::string> vy_split_bytes(const std::vector<uint8_t> &bytes, char sep)
{
  std::vector<std::string> out;
  // An empty vector gives no parts.
  if (bytes.empty())
    return out;
  const char *data = reinterpret_cast<const char *>(bytes.data());
  size_t size = bytes.size();
  size_t p = 0;
  while (true)
  {
    out.push_back(part_as_text(data + p, size - p));
    const void *q = memchr(data + p, sep, size - p);
    if (!q)
      break;
    p = static_cast<const char *>(q) - data + 1;
    if (p >= size)
      break;
  }
  return out;
}

std::string vy_join_char(const std::vector<std::string> &parts, char sep, size_t first, int64_t count)
{
  return join_vector(parts, sep, first, count);
}

std::string vy_join_str(const std::vector<std::string> &parts, const std::string &sep, size_t first, int64_t count)
{
  return join_vector(parts, sep, first, count);
}

std::string vy_join_list_char(const std::list<std::string> &parts, char sep)
{
  return join_range(parts.begin(), parts.end(), sep);
}

std::string vy_join_list_str(const std::list<std::string> &parts, const std::string &sep)
{
  return join_range(parts.begin(), parts.end(), sep);
}

std::string vy_join_set_char(const std::set<std::string> &parts, char sep)
{
  return join_range(parts.begin(), parts.end(), sep);
}

std::string vy_join_set(const std::set<std::string> &parts, const std::string &sep)
{
  return join_range(parts.begin(), parts.end(), sep);
}

std::string vy_trim_bytes(std::string_view range)
{
  size_t b = 0, e = range.size();
  // Only space, tab, LF and CR are trimmed; an all-blank range gives an empty string.
  while (b < e && is_trim_byte(range[b]))
    ++b;
  while (e > b && is_trim_byte(range[e - 1]))
    --e;
  return std::string(range.substr(b, e - b));
}

std::string vy_trim(const std::string &s) { return vy_trim_bytes(s); }

std::string vy_replace_char(const std::string &s, char a, char b)
{
  std::string out = s;
  for (char &c : out)
    if (c == a)
      c = b;
  return out;
}

std::string vy_replace(const std::string &s, const std::string &what, const std::string &with)
{
  return replace_all(s, what, with);
}

std::string vy_replace_char_str(const std::string &s, char c, const std::string &with)
{
  return replace_all(s, std::string(1, c), with);
}

std::u16string vy_replace_char_w(const std::u16string &s, char16_t a, char16_t b)
{
  std::u16string out = s;
  for (char16_t &c : out)
    if (c == a)
      c = b;
  return out;
}

std::u16string vy_replace_w(const std::u16string &s, const std::u16string &what, const std::u16string &with)
{
  return replace_all(s, what, with);
}

std::u16string vy_replace_char_str_w(const std::u16string &s, char16_t c, const std::u16string &with)
{
  return replace_all(s, std::u16string(1, c), with);
}

bool vy_starts_with(std::string_view range, const char *prefix)
{
  // An empty range never starts with anything, not even an empty prefix, whereas
  // vy_str_starts_with accepts an empty prefix.
  if (!prefix || range.empty())
    return false;
  size_t n = strlen(prefix);
  return range.size() >= n && memcmp(range.data(), prefix, n) == 0;
}

bool vy_str_starts_with(const char *text, const char *prefix)
{
  if (!text || !prefix)
    return false;
  size_t n = strlen(prefix);
  return strlen(text) >= n && memcmp(text, prefix, n) == 0;
}

void vy_sha1(const void *data, size_t len, std::vector<uint8_t> &digest)
{
  // The digest is always 20 bytes, and it stays all zeros when EVP_Digest fails or reports another
  // length.
  digest.assign(20, 0);
  unsigned int md_len = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  if (EVP_Digest(data, len, md, &md_len, EVP_sha1(), nullptr) == 1 && md_len == 20)
    memcpy(digest.data(), md, 20);
}

std::string vy_to_hex(const void *data, size_t len)
{
  static const char digits[] = "0123456789abcdef";
  const uint8_t *p = static_cast<const uint8_t *>(data);
  std::string out(len * 2, '\0');
  for (size_t i = 0; i < len; ++i)
  {
    // The digits are lowercase, high nibble first: byte 0xA5 gives "a5".
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string vy_sha1_hex(const void *data, size_t len)
{
  std::vector<uint8_t> digest;
  vy_sha1(data, len, digest);
  return vy_to_hex(digest.data(), digest.size());
}

std::string vy_format_size(int64_t size, const char *unit1, const char *unit2, const char *unit3, const char *unit4)
{
  double v = static_cast<double>(size);
  double value = v;
  const char *unit = unit4;
  // Each unit is chosen once the value exceeds half of it, and unit4 is left for plain bytes: 600
  // gives 600/1024 = 0.586, printed "0.6" with unit3, while 500 stays "500.0" with unit4, as does
  // any negative size.
  if (v / 1073741824.0 > 0.5)
    value = v / 1073741824.0, unit = unit1;
  else if (v / 1048576.0 > 0.5)
    value = v / 1048576.0, unit = unit2;
  else if (v / 1024.0 > 0.5)
    value = v / 1024.0, unit = unit3;
  char buf[64];
  int n = snprintf(buf, sizeof(buf), "%.1f", value);
  // A failed snprintf leaves only the unit, and a null unit adds nothing.
  std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  out += unit ? unit : "";
  return out;
}

std::string vy_quote_arg(const char *text)
{
  if (!text || !*text)
    return std::string();
  // Only a text containing a space is wrapped in single quotes; any quotes inside it are left as
  // they are.
  if (strchr(text, ' '))
    return std::string("'") + text + "'";
  return text;
}

std::string vy_join_args(const char *const *args, int count, int first)
{
  std::string out;
  if (!args)
    return out;
  // A negative `first` starts at 0, and null or empty arguments are skipped without leaving extra
  // spaces.
  for (int i = first < 0 ? 0 : first; i < count; ++i)
  {
    if (!args[i] || !*args[i])
      continue;
    if (!out.empty())
      out += ' ';
    out += vy_quote_arg(args[i]);
  }
  return out;
}

// UCS-2 strings are handed to iconv as "UTF-16LE" bytes in memory order.
static_assert(std::endian::native == std::endian::little, "UCS-2 strings are converted as little-endian units");

void vy_ucs2_to_utf8_into(const std::u16string &s, std::string &out)
{
  // The units are viewed as raw bytes, two per unit, in native order, which the static_assert
  // above makes little-endian.
  std::string_view bytes(reinterpret_cast<const char *>(s.data()), s.size() * 2);
  out = vy_ucs2_bytes_to_utf8(bytes);
}

std::string vy_ucs2_to_utf8(const std::u16string &s)
{
  std::string out;
  vy_ucs2_to_utf8_into(s, out);
  return out;
}

std::string vy_ucs2_bytes_to_utf8(std::string_view range)
{
  size_t len = range.size() & ~size_t(1); // an odd last byte is ignored
  std::string out;
  // The capacity is twice the input: a 2-byte unit gives at most 3 UTF-8 bytes, a 4-byte surrogate
  // pair gives 4, and a rejected unit is skipped as 2 bytes and replaced by 3.
  convert("UTF-8", "UTF-16LE", range.data(), len, len * 2, 2, std::string_view(utf8_replacement, 3), out);
  return out;
}

void vy_utf8_to_ucs2_into(const std::string &s, std::u16string &out)
{
  std::string bytes;
  // The capacity is twice the input: each UTF-8 byte gives at most 2 UTF-16 bytes, and each
  // rejected byte is skipped alone and replaced by one 2-byte unit.
  convert("UTF-16LE", "UTF-8", s.data(), s.size(), s.size() * 2, 1, std::string_view(utf16le_replacement, 2), bytes);
  // The little-endian bytes are copied unchanged into char16_t units, which the static_assert
  // makes the native order.
  out.resize(bytes.size() / 2);
  if (!out.empty())
    memcpy(out.data(), bytes.data(), out.size() * 2);
}

std::u16string vy_utf8_to_ucs2(const std::string &s)
{
  std::u16string out;
  vy_utf8_to_ucs2_into(s, out);
  return out;
}

std::map<std::string, std::string> vy_parse_key_values(std::string_view range)
{
  std::map<std::string, std::string> out;
  size_t p = 0;
  bool first_line = true;
  while (p < range.size())
  {
    // The first byte of the first line always belongs to the key.
    size_t search_from = first_line ? p + 1 : p;
    first_line = false;
    size_t eol = range.find('\n', search_from);
    if (eol == std::string_view::npos)
      eol = range.size();
    // '=' is looked for within this line only, so that the whole answer is read once.
    size_t eq = search_from < eol ? range.substr(0, eol).find('=', search_from) : std::string_view::npos;
    if (eq != std::string_view::npos)
    {
      size_t vend = eol;
      // A CR before the line end is dropped from the value, so CRLF and LF answers read alike; a
      // line without '=' is skipped, and a repeated key keeps its last value. Example:
      // "a=1\r\nb=2" gives a → "1" and b → "2".
      if (vend > eq + 1 && range[vend - 1] == '\r')
        --vend;
      // The key runs from the line start to the first '=', so the value may itself contain '=';
      // neither key nor value is trimmed.
      out[std::string(range.substr(p, eq - p))] = std::string(range.substr(eq + 1, vend - eq - 1));
    }
    p = eol + 1;
  }
  return out;
}

std::vector<std::vector<std::string>> vy_parse_table(std::string_view range)
{
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  size_t field = 0;
  for (size_t i = 0; i < range.size(); ++i)
  {
    char c = range[i];
    // Both ';' and '\n' end a field, and '\n' also ends the row: "a;b\nc" gives the rows {a, b}
    // and {c}.
    if (c == ';' || c == '\n')
    {
      row.emplace_back(range.substr(field, i - field));
      field = i + 1;
      if (c == '\n')
      {
        rows.push_back(std::move(row));
        row.clear();
      }
    }
  }
  // A text ending in '\n' adds no empty last row, while one ending in ';' gets an empty last
  // field: "a;" gives {a, ""}.
  if (field < range.size() || !row.empty())
  {
    row.emplace_back(range.substr(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool vy_set_indexed_values(std::map<std::string, std::string> &map, const char *name, const char *const *texts,
  unsigned count)
{
  for (unsigned i = 0; i < count; ++i)
  {
    // Stops with false at the first null text or a null array; entries written before it stay in
    // the map.
    if (!texts || !texts[i])
      return false;
    char key[32];
    // Keys are the name followed by the bracketed index: name "x" gives "x[0]", "x[1]" and so on,
    // and a null name gives "[0]", "[1]".
    snprintf(key, sizeof(key), "[%u]", i);
    map[std::string(name ? name : "") + key] = texts[i];
  }
  return true;
}

std::string vy_lower_ascii(std::string s)
{
  // Only the ASCII letters A to Z change; all other bytes, including those above 0x7F, stay as
  // they are.
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return s;
}
