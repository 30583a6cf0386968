// Params whose value is given as BLK text: the conversion of each type's value
// syntax, in the C locale. A number that does not fit its type, or text after the
// numbers, makes the value invalid rather than silently changed.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include <cstring>

// Word that value messages print for each type (STRING values are never invalid).
static const char *value_word(int type)
{
  static const char *const words[] = {
    "", "", "int", "real", "point2", "point3", "point4", "ipoint2", "ipoint3", "boolean", "e3dcolor", "TMatrix", "int64"};
  return (type >= 0 && type <= TYPE_INT64) ? words[type] : "";
}

// A hexadecimal or octal INT is a 32-bit pattern: "0xFFFFFFFF" (flags, colours)
// stands for -1, as files have always written it. Decimal text must fit the signed range.
static bool is_bit_pattern_text(const char *text)
{
  while (*text == ' ' || *text == '\t')
    text++;
  if (*text == '+')
    text++;
  return text[0] == '0' && text[1] != 0;
}

// The whole text as a 32-bit integer of base 0 (an empty text is 0).
static bool int_from_text(const char *text, int32_t &out)
{
  const char *end;
  bool ovf;
  const int64_t v = blk_parse_integer(text, &end, 0, &ovf);
  const int64_t max = is_bit_pattern_text(text) ? int64_t(UINT32_MAX) : int64_t(INT32_MAX);
  if (*end != 0 || ovf || v < INT32_MIN || v > max)
    return false;
  out = int32_t(uint32_t(uint64_t(v)));
  return true;
}

static bool real_from_text(const char *text, float &out)
{
  const char *end;
  const double v = blk_parse_double(text, &end);
  if (*end != 0)
    return false;
  out = float(v);
  return true;
}

// All `need` conversions of the pattern (at least `need`, when `at_least`), and
// nothing but blanks after the matched text.
static bool scan_from_text(const char *text, const char *pattern, void *const *out, int need, int count, bool at_least = false)
{
  const char *rest;
  const int n = blk_scan(text, pattern, out, &rest);
  if (n < 0 || (at_least ? n < need : n != count))
    return false;
  return blk_only_blanks(rest);
}

// The same for a list of count numbers of one kind, " %c , %c ...".
static bool list_from_text(const char *text, char conv, uint32_t *out, int need, int count)
{
  const char *rest;
  const int n = blk_scan_list(text, conv, count, out, &rest);
  if (n < need)
    return false;
  return blk_only_blanks(rest);
}

static bool bool_from_text(const char *text, bool &out)
{
  static const char *const yes[] = {"yes", "on", "true", "1"};
  static const char *const no[] = {"no", "off", "false", "0"};
  for (const char *w : yes)
    if (str_icmp(text, w) == 0)
      return out = true, true;
  for (const char *w : no)
    if (str_icmp(text, w) == 0)
      return out = false, true;
  return false;
}

int DataBlock::addParamFromText(const char *name, int type, const char *text, int line, const char *file_name)
{
  return addParamFromTextById(nameMap->addNameId(name), type, text, line, file_name);
}

int DataBlock::addParamFromTextById(int id, int type, const char *text, int line, const char *file_name)
{
  const int first = firstParamOf(id);
  if (first >= 0)
  {
    const int et = params.data[first].type();
    const bool ints = (et == TYPE_INT || et == TYPE_INT64) && (type == TYPE_INT || type == TYPE_INT64);
    if (et != type && !ints)
    {
      reportConflict(getName(id), et);
      return -1;
    }
  }
  return appendParamFromText(id, type, text, line, file_name);
}

int DataBlock::appendParamFromText(int name_id, int type, const char *text, int line, const char *file_name)
{
  if (!text)
    text = "";
  const int idx = addParamRecord(name_id, type);
  bool ok = true;

  const int words = datablock_param_pool_words(type);
  uint32_t *w = nullptr;
  if (words)
  {
    const int at = addPoolWords(words);
    params.data[idx].v = uint32_t(at);
    w = pool.data + at;
    memset(w, 0, sizeof(uint32_t) * size_t(words));
  }

  switch (type)
  {
    case TYPE_STRING: params.data[idx].v = nameMap->storeString(text, 0); break;
    case TYPE_INT:
    {
      int32_t v = 0;
      ok = int_from_text(text, v);
      params.data[idx].v = uint32_t(v);
      break;
    }
    case TYPE_REAL:
    {
      float v = 0;
      ok = real_from_text(text, v);
      memcpy(&params.data[idx].v, &v, 4);
      break;
    }
    case TYPE_POINT2:
    case TYPE_IPOINT2: ok = list_from_text(text, type == TYPE_POINT2 ? 'f' : 'i', w, 2, 2); break;
    case TYPE_POINT3:
    case TYPE_IPOINT3: ok = list_from_text(text, type == TYPE_POINT3 ? 'f' : 'i', w, 3, 3); break;
    case TYPE_POINT4: ok = list_from_text(text, 'f', w, 4, 4); break;
    case TYPE_BOOL:
    {
      bool v = false;
      ok = bool_from_text(text, v);
      params.data[idx].v = v ? 1u : 0u;
      break;
    }
    case TYPE_E3DCOLOR:
    {
      uint32_t c[4] = {255, 255, 255, 255};
      ok = list_from_text(text, 'd', c, 3, 4);
      // Components are taken modulo 256: alpha << 24 | red << 16 | green << 8 | blue.
      params.data[idx].v =
        (uint32_t(uint8_t(c[3])) << 24) | (uint32_t(uint8_t(c[0])) << 16) | (uint32_t(uint8_t(c[1])) << 8) | uint32_t(uint8_t(c[2]));
      break;
    }
    case TYPE_MATRIX:
    {
      const TMatrix ident{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
      memcpy(w, &ident, sizeof(ident));
      void *out[12];
      for (int i = 0; i < 12; i++)
        out[i] = w + i;
      ok = scan_from_text(text, "[[ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ] [ %f , %f , %f ]]", out, 12, 12);
      break;
    }
    case TYPE_INT64:
    {
      int64_t v = 0;
      void *const out[] = {&v};
      ok = scan_from_text(text, "%lld", out, 1, 1);
      w[0] = uint32_t(uint64_t(v));
      w[1] = uint32_t(uint64_t(v) >> 32);
      break;
    }
    default: break;
  }

  if (ok)
    return idx;
  blk_reportf(isQuiet(), &blk_fatal_on_load_error, __LINE__, "invalid %s value in line %d of '%s': '%s'", value_word(type), line,
    file_name ? file_name : "", text);
  removeParamById(idx);
  return -1;
}
