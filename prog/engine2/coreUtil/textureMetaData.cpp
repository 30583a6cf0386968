/*
 * Converts TextureMetaData to and from a file-name suffix: the text after the last '?' is a run of
 * one-letter codes, most followed by a letter or number argument. walk_codes is the single parser.
 * parseSuffix calls it after resetting to defaults and then checks the result with isValid.
 * findBaseTexName calls it on a throwaway object only to locate the 'S' text. decodeFileName and
 * stripFileName return the name cut at the '?', either in the caller's String or in a static one
 * that the next call to the same function overwrites. encodeFileName writes only the codes whose
 * fields differ from the defaults, so default metadata without a base texture keeps the bare name.
 */
#include "prog/engine2/coreUtil/textureMetaData.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Filters (0-5), addressing (6-10), anisotropic functions (11-14).
const char code_letters[] = "dsbnplwmcboimda";
// These are offsets into code_letters, so an index found in a window equals the enum value: 'c' at
// offset 8 gives 2, which is ADDR_CLAMP.
constexpr int ADDR_LETTERS = 6, FUNC_LETTERS = 11;

// Searching only a window keeps repeated letters such as 'b', 'm' and 'd' apart in their separate
// tables; returns -1 when c is not in the window.
int letter_index(char c, int first, int count)
{
  for (int i = 0; i < count; i++)
    if (code_letters[first + i] == c)
      return i;
  return -1;
}

// Reads decimal digits (at least one) into *out, refusing values above max.
bool read_decimal(const char *&p, long max, long *out)
{
  if (!isdigit((unsigned char)*p))
    return false;
  long v = 0;
  for (; isdigit((unsigned char)*p); p++)
  {
    v = v * 10 + (*p - '0');
    // The value is checked after each digit, so parsing fails at the first digit that takes it
    // above max.
    if (v > max)
      return false;
  }
  *out = v;
  return true;
}

// Holds the result of decodeFileName calls that pass no dest; it is constructed on first use.
String &static_string()
{
  static String s(string_allocator);
  return s;
}

// Reads the codes after the '?' at q into m. *bad_at receives the offset (from q) of the
// offending character, or -1. The walk ends at an 'S' code, whose text *s_at (when given) points at.
void walk_codes(TextureMetaData &m, const char *q, bool keep_base, int *bad_at, const char **s_at)
{
  *bad_at = -1;
  // It is cleared up front, so callers see null when no 'S' code is reached or when parsing fails.
  if (s_at)
    *s_at = nullptr;
  const char *p = q + 1;
  while (*p)
  {
    const char *code_at = p;
    // Codes are case-insensitive, but their argument letters are matched only in lower case.
    char code = char(toupper((unsigned char)*p++));
    long v;
    int i;
    switch (code)
    {
      case 'A':
        // 'A' takes one to three addressing letters for U, V and W, and missing ones repeat the
        // last given: "Ac" clamps all three, while "Awc" wraps U and clamps V and W.
        if ((i = letter_index(*p, ADDR_LETTERS, 5)) < 0)
          return void(*bad_at = int(p - q));
        m.addrU = m.addrV = m.addrW = i, p++;
        if ((i = letter_index(*p, ADDR_LETTERS, 5)) >= 0)
        {
          m.addrV = m.addrW = i, p++;
          if ((i = letter_index(*p, ADDR_LETTERS, 5)) >= 0)
            m.addrW = i, p++;
        }
        break;
      case 'B':
      {
        // 'B' needs exactly eight hex digits, read most significant first.
        uint32_t c = 0;
        for (int k = 0; k < 8; k++, p++)
        {
          if (!isxdigit((unsigned char)*p))
            return void(*bad_at = int(p - q));
          c = c << 4 | uint32_t(isdigit((unsigned char)*p) ? *p - '0' : tolower((unsigned char)*p) - 'a' + 10);
        }
        m.borderColor = c;
        break;
      }
      case 'D': m.flags |= TextureMetaData::FLG_SUFFIX_D; break;
      case 'F':
        // Only the first five filter letters are searched, so 'l' (linear) is refused for texture
        // filtering.
        if ((i = letter_index(*p, 0, 5)) < 0)
          return void(*bad_at = int(p - q));
        m.texFilterMode = i, p++;
        break;
      case 'L':
      {
        // 'L' takes an optional sign and a value in the int16_t range, so 32768 is accepted only
        // after '-'.
        bool neg = *p == '-';
        if (*p == '-' || *p == '+')
          p++;
        if (!read_decimal(p, 32768, &v) || (!neg && v > 32767))
          return void(*bad_at = int(p - q));
        m.lodBias = int16_t(neg ? -v : v);
        break;
      }
      case 'M':
        // Mip filtering refuses 's' and 'b', as isValid does, but accepts 'l'.
        if (*p == 's' || *p == 'b' || (i = letter_index(*p, 0, 6)) < 0)
          return void(*bad_at = int(p - q));
        m.mipFilterMode = i, p++;
        break;
      case 'N':
        if ((i = letter_index(*p, FUNC_LETTERS, 4)) < 0)
          return void(*bad_at = int(p - q));
        m.aniFunc = uint8_t(i), p++;
        // The anisotropy number is optional: "Nm" gives mul with 0, and "Nm4" gives mul with 4.
        v = 0;
        if (isdigit((unsigned char)*p) && !read_decimal(p, 0xFFFF, &v))
          return void(*bad_at = int(p - q));
        m.anisotropy = uint16_t(v);
        break;
      case 'P':
      case 'T':
      case 'Z':
      case 'X':
      {
        // Each of these four codes needs a 0 or 1 that clears or sets its flag bit.
        if (*p != '0' && *p != '1')
          return void(*bad_at = int(p - q));
        int bit = code == 'P'   ? TextureMetaData::FLG_NONPOW2
                  : code == 'T' ? TextureMetaData::FLG_OPTIMIZE
                  : code == 'Z' ? TextureMetaData::FLG_PACK
                                : TextureMetaData::FLG_OVERRIDE;
        m.flags = uint16_t(*p == '1' ? (m.flags | bit) : (m.flags & ~bit));
        p++;
        break;
      }
      case 'Q':
        // 'Q' reads up to three dash-separated levels, each kept to four bits; the clamps below
        // keep hq <= mq <= lq, so "Q3" applied to the defaults 0-1-2 gives 3-3-3.
        if (!read_decimal(p, 0x7FFFFFFF, &v))
          return void(*bad_at = int(p - q));
        m.hqMip = v & 0xF;
        if (*p == '-')
        {
          p++;
          if (!read_decimal(p, 0x7FFFFFFF, &v))
            return void(*bad_at = int(p - q));
          m.mqMip = v & 0xF;
          if (*p == '-')
          {
            p++;
            if (!read_decimal(p, 0x7FFFFFFF, &v))
              return void(*bad_at = int(p - q));
            m.lqMip = v & 0xF;
          }
        }
        if (m.mqMip < m.hqMip)
          m.mqMip = m.hqMip;
        if (m.lqMip < m.mqMip)
          m.lqMip = m.mqMip;
        break;
      case 'U':
        if (!read_decimal(p, 0x7FFFFFFF, &v))
          return void(*bad_at = int(p - q));
        // Only the low four bits are kept, so "U18" yields 2.
        m.stubTexIdx = v & 0xF;
        break;
      case 'S':
        // Everything after 'S' is the base texture name, so 'S' must be the last code.
        if (s_at)
          *s_at = p;
        if (keep_base)
          m.setBaseTex(*p ? p : nullptr);
        return;
      case '<': m.filterLess = 1; break;
      case '>': m.filterGreater = 1; break;
      // Unknown codes report the offset of the code letter; argument errors report the offset of
      // the bad argument character.
      default: return void(*bad_at = int(code_at - q));
    }
  }
}
} // namespace

void TextureMetaData::defaults()
{
  addrU = addrV = addrW = ADDR_WRAP;
  hqMip = 0;
  mqMip = 1;
  lqMip = 2;
  aniFunc = AFUNC_MUL;
  anisotropy = 1;
  flags = FLG_OPTIMIZE | FLG_PACK;
  borderColor = 0;
  lodBias = 0;
  texFilterMode = mipFilterMode = FILT_DEF;
  stubTexIdx = 0;
  filterLess = filterGreater = filterUnused = 0;
  // The constructor nulls baseTex before calling defaults, so this free never sees an
  // uninitialised pointer.
  setBaseTex(nullptr);
}

void TextureMetaData::setBaseTex(const char *name)
{
  string_allocator->free(baseTex);
  // Stores a private copy, so the caller's string may change or be freed afterwards.
  baseTex = name ? mem_strdup(name, string_allocator) : nullptr;
}

bool TextureMetaData::isValid() const
{
  // Anisotropy must be at most 32 and nonzero for div, no flag bit may be above FLG_SUFFIX_D,
  // texture filtering may not be linear, and mip filtering may not be smooth or best.
  return aniFunc <= AFUNC_ABS && anisotropy <= 32 && !(aniFunc == AFUNC_DIV && anisotropy == 0) && flags <= 31 &&
         texFilterMode != FILT_LINEAR && mipFilterMode != FILT_SMOOTH && mipFilterMode != FILT_BEST;
}

bool TextureMetaData::isDefault() const
{
  // filterUnused and baseTex are not compared; encodeFileName checks baseTex separately.
  return addrU == ADDR_WRAP && addrV == ADDR_WRAP && addrW == ADDR_WRAP && hqMip == 0 && mqMip == 1 && lqMip == 2 &&
         aniFunc == AFUNC_MUL && anisotropy == 1 && flags == (FLG_OPTIMIZE | FLG_PACK) && borderColor == 0 &&
         lodBias == 0 && texFilterMode == FILT_DEF && mipFilterMode == FILT_DEF && stubTexIdx == 0 && !filterLess &&
         !filterGreater;
}

bool TextureMetaData::parseSuffix(const char *suffix, bool keep_base_name)
{
  // Resetting first means codes absent from the suffix leave default values.
  defaults();
  // Only the last '?' counts, so an earlier '?' stays part of the name.
  const char *q = suffix ? strrchr(suffix, '?') : nullptr;
  if (!q)
    return true;
  int bad_at;
  walk_codes(*this, q, keep_base_name, &bad_at, nullptr);
  if (bad_at < 0 && !isValid())
    bad_at = int(strlen(q));
  if (bad_at >= 0)
  {
    logerr("invalid file string <%s> at %d", q, bad_at);
    return false;
  }
  return true;
}

const char *TextureMetaData::decodeFileName(const char *name, String *dest)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  // Without a '?' the metadata is reset and the caller's pointer is returned uncopied.
  if (!q)
  {
    defaults();
    return name;
  }
  if (!parseSuffix(q, true))
    return nullptr;
  String &s = dest ? *dest : static_string();
  // Only the characters before the '?' are copied: "tex.dds?Ac" gives "tex.dds".
  s.assign(name, int(q - name));
  return s.str();
}

const char *TextureMetaData::stripFileName(const char *name, String *dest)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return name;
  // This static is separate from decodeFileName's, so a stripped name survives a later decode but
  // not a later strip.
  static String stripped(string_allocator);
  String &s = dest ? *dest : stripped;
  s.assign(name, int(q - name));
  return s.str();
}

const char *TextureMetaData::findBaseTexName(const char *name)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return nullptr;
  // Parsing into a temporary leaves this metadata untouched, and the result points into name
  // itself.
  TextureMetaData tmp;
  int bad_at;
  const char *s_at;
  walk_codes(tmp, q, false, &bad_at, &s_at);
  if (bad_at >= 0)
  {
    logerr("invalid file string <%s> at %d", q, bad_at);
    return nullptr;
  }
  return s_at;
}

const char *TextureMetaData::encodeFileName(const char *name, String *dest) const
{
  if (isDefault() && !baseTex)
    return name;
  if (!isValid())
    return nullptr;
  static String encoded(string_allocator);
  String &s = dest ? *dest : encoded;
  char buf[128] = "";
  int n = 0;
  auto add = [&](const char *fmt, auto... a) { n += snprintf(buf + n, sizeof(buf) - size_t(n), fmt, a...); };
  if (texFilterMode != FILT_DEF)
    add("F%c", code_letters[texFilterMode]);
  if (mipFilterMode != FILT_DEF)
    add("M%c", code_letters[mipFilterMode]);
  // The colour is written only when some axis uses border addressing and the colour is nonzero.
  if ((addrU == ADDR_BORDER || addrV == ADDR_BORDER || addrW == ADDR_BORDER) && borderColor != 0)
    add("B%08x", borderColor);
  if (lodBias != 0)
    add("L%d", int(lodBias));
  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    add("A%c", code_letters[ADDR_LETTERS + addrU]);
    // This mirrors the parser's repetition: all equal gives "Ac", U different from V and W gives
    // "Awc", and a W different from V adds a third letter, as in "Accw".
    if (!(addrU == addrV && addrV == addrW))
      add("%c", code_letters[ADDR_LETTERS + addrV]);
    if (addrW != addrV)
      add("%c", code_letters[ADDR_LETTERS + addrW]);
  }
  // Trailing levels equal to their defaults are omitted: 1-1-2 is written "Q1" and 0-1-5 is
  // written "Q0-1-5".
  if (hqMip != 0 || mqMip != 1 || lqMip != 2)
  {
    add("Q%d", int(hqMip));
    if (mqMip != 1 || lqMip != 2)
    {
      add("-%d", int(mqMip));
      if (lqMip != 2)
        add("-%d", int(lqMip));
    }
  }
  if (!(aniFunc == AFUNC_MUL && anisotropy == 1))
    add("N%c%d", code_letters[FUNC_LETTERS + aniFunc], int(anisotropy));
  // Written as two digits, as in "U05", which read_decimal accepts with its leading zero.
  if (stubTexIdx != 0)
    add("U%02d", int(stubTexIdx));
  // Flags are written only as deviations from the defaults FLG_OPTIMIZE | FLG_PACK.
  if (!(flags & FLG_OPTIMIZE))
    add("%s", "T0");
  if (!(flags & FLG_PACK))
    add("%s", "Z0");
  if (flags & FLG_NONPOW2)
    add("%s", "P1");
  if (flags & FLG_SUFFIX_D)
    add("%s", "D");
  if (flags & FLG_OVERRIDE)
    add("%s", "X1");
  s.assign(name ? name : "");
  s.append("?");
  s.append(buf);
  if (baseTex)
  {
    s.append("S");
    s.append(baseTex);
  }
  return s.str();
}

int TextureMetaData::addrCode(int addr)
{
  static const int codes[] = {1, 2, 3, 4, 5};
  // Out-of-range modes map to the same code as ADDR_WRAP.
  return addr >= 0 && addr < 5 ? codes[addr] : 1;
}
int TextureMetaData::texFilterCode(int filter)
{
  static const int codes[] = {0, 2, 3, 5, 1, 0};
  return filter >= 0 && filter < 6 ? codes[filter] : 0;
}
int TextureMetaData::mipFilterCode(int filter)
{
  static const int codes[] = {0, 0, 0, 1, 2, 3};
  return filter >= 0 && filter < 6 ? codes[filter] : 0;
}
