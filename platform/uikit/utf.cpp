/*
 * Converts text between UTF-8 and UTF-16 in both directions, and measures zero-terminated UTF-16
 * texts. Each converter decodes one code point, checks it, then encodes it. Anything malformed
 * becomes U+FFFD, so every input yields output.
 */
#include "platform/uikit/utf.h"

namespace uikit
{
// Malformed bytes become U+FFFD, so any input converts.
std::u16string utf8To16(std::string_view s)
{
  std::u16string out;
  // Each input byte adds at most one UTF-16 unit (four bytes make one surrogate pair), so the
  // input size bounds the output.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size())
  {
    unsigned char c = (unsigned char)s[i];
    uint32_t cp = 0xFFFD;
    size_t need = 0;
    if (c < 0x80)
      cp = c, need = 0;
    else if ((c & 0xE0) == 0xC0)
      cp = c & 0x1F, need = 1;
    else if ((c & 0xF0) == 0xE0)
      cp = c & 0x0F, need = 2;
    else if ((c & 0xF8) == 0xF0)
      cp = c & 0x07, need = 3;
    else
    {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need; ++j)
    {
      if (i + j >= s.size() || ((unsigned char)s[i + j] & 0xC0) != 0x80)
        break;
      cp = (cp << 6) | ((unsigned char)s[i + j] & 0x3F);
    }
    // For a truncated sequence, the bytes read so far become one U+FFFD and the offending byte is
    // read again. Example: E2 82 41 stops at j = 2, i advances by 2, and 0x41 then decodes as 'A'.
    if (j <= need)
    {
      out.push_back(u'\uFFFD');
      i += j;
      continue;
    }
    i += need + 1;
    static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and encoded surrogates
    // all become U+FFFD.
    if (cp < minimum[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      cp = 0xFFFD;
    if (cp >= 0x10000)
    {
      // Example: U+1F600 leaves 0xF600, giving the high unit 0xD83D and the low unit 0xDE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    }
    else
      out.push_back(char16_t(cp));
  }
  return out;
}

std::string utf16To8(const char16_t *s, size_t n)
{
  std::string out;
  if (!s)
    return out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
  {
    uint32_t cp = s[i];
    // Only a high surrogate directly followed by a low one joins into one code point; a lone
    // surrogate becomes U+FFFD, encoded as EF BF BD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
    {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    if (cp < 0x80)
      out.push_back(char(cp));
    else if (cp < 0x800)
    {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
    else
    {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

size_t utf16Length(const char16_t *s)
{
  size_t n = 0;
  if (s)
    while (s[n])
      ++n;
  return n;
}
}  // namespace uikit
