/*
 * Writes a DataBlock tree as JSON-like text to an IGenSave stream. saveToJsonStream sets the
 * starting options and turns a SaveException into false; writeJson writes one block's params, then
 * its child blocks, and recurses with a copy of the options one level deeper. GroupOrder reorders
 * params and blocks so that a repeated name is written once as a key followed by an array of all
 * its values. A block goes on one line when it and all its descendants fit the param and block
 * budgets, and that choice is passed down, so every child of an inline block is inline too.
 */
#include "prog/engine2/ioSys/datablk/dataBlockJsonWriter.h"
#include "prog/engine2/ioSys/genIo.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
void put(IGenSave &cb, const char *s) { cb.write(s, int(strlen(s))); }

void put_fmt(IGenSave &cb, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void put_fmt(IGenSave &cb, const char *fmt, ...)
{
  char buf[512];
  va_list va;
  va_start(va, fmt);
  int n = vsnprintf(buf, sizeof(buf), fmt, va);
  va_end(va);
  // vsnprintf returns the length the full text would have had, so longer output is cut to the 511
  // bytes the buffer holds; a negative result writes nothing.
  if (n > int(sizeof(buf)) - 1)
    n = int(sizeof(buf)) - 1;
  if (n > 0)
    cb.write(buf, n);
}

// Writes level spaces in chunks of 8, then 2, then 1; for example, level 11 gives 8 + 2 + 1.
void indent(IGenSave &cb, int level)
{
  static const char spaces[] = "        ";
  for (; level >= 8; level -= 8)
    cb.write(spaces, 8);
  for (; level >= 2; level -= 2)
    cb.write(spaces, 2);
  if (level > 0)
    cb.write(spaces, 1);
}

// Quoted text: a backslash before '"' and '\', and before a raw line feed; other bytes as they are.
void write_quoted(IGenSave &cb, const char *s)
{
  cb.write("\"", 1);
  if (s)
  {
    const char *run = s;
    for (; *s; s++)
      if (*s == '"' || *s == '\\' || *s == '\n')
      {
        if (s > run)
          cb.write(run, int(s - run));
        cb.write("\\", 1);
        // The run restarts at the escaped character, so it goes out with the next run: a"b is
        // written as a, then \, then "b.
        run = s; // the character itself follows the backslash
      }
    if (s > run)
      cb.write(run, int(s - run));
  }
  cb.write("\"", 1);
}

bool is_bare_key(const char *s)
{
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!s || !alpha(*s))
    return false;
  for (const char *p = s + 1; *p; p++)
    if (!alpha(*p) && !(*p >= '0' && *p <= '9'))
      return false;
  // Identifier-like words that JSON reads as literals still get quotes.
  return strcmp(s, "true") != 0 && strcmp(s, "false") != 0 && strcmp(s, "null") != 0;
}

// Each param counts as 1 toward the inline budget and a matrix param as 4, since it is written as
// twelve numbers.
int block_weight(const DataBlock &b)
{
  int w = b.paramCount();
  for (int i = 0; i < b.paramCount(); i++)
    if (b.getParamType(i) == TYPE_MATRIX)
      w += 3;
  return w;
}

constexpr uint32_t GROUP_ALONE = 0xFFFF;

// Output order of n items grouped by name id in order of first appearance. Each entry holds the
// item's index in the high 16 bits and its place in its name group in the low 16 bits
// (GROUP_ALONE for a name held once; 0, 1, 2, ... for the items of a repeated name).
// The scratch array has 2 * n words: the order, then the placed marks.
class GroupOrder
{
public:
  // Example with names A, B, A: i = 0 writes (0|ALONE), finds j = 2, turns it into (0|0) and adds
  // (2|1); i = 1 adds (1|ALONE); i = 2 is already placed. The order is 0, 2, 1.
  template <typename NameOf>
  GroupOrder(int n, NameOf name_of) : count(n)
  {
    if (n <= 0)
      return;
    words = (uint32_t *)temp_allocator->alloc(sizeof(uint32_t) * 2 * size_t(n));
    uint32_t *placed = words + n;
    memset(placed, 0, sizeof(uint32_t) * size_t(n));
    int out = 0;
    for (int i = 0; i < n; i++)
    {
      if (placed[i])
        continue;
      int id = name_of(i);
      int first = out;
      words[out++] = uint32_t(i) << 16 | GROUP_ALONE;
      uint32_t k = 0;
      for (int j = i + 1; j < n; j++)
        if (!placed[j] && name_of(j) == id)
        {
          if (k == 0)
            words[first] = uint32_t(i) << 16 | 0;
          placed[j] = 1;
          words[out++] = uint32_t(j) << 16 | ++k;
        }
    }
  }
  ~GroupOrder() { temp_allocator->free(words); }
  GroupOrder(const GroupOrder &) = delete;
  GroupOrder &operator=(const GroupOrder &) = delete;

  int index(int k) const { return int(words[k] >> 16); }
  uint32_t place(int k) const { return words[k] & 0xFFFF; }
  bool firstOfName(int k) const { return place(k) == GROUP_ALONE || place(k) == 0; }
  bool several(int k) const { return place(k) != GROUP_ALONE; }
  // A name's items are contiguous, so its group ends where the list ends or the next entry starts
  // a new name.
  bool lastOfSeveral(int k) const { return several(k) && (k + 1 == count || firstOfName(k + 1)); }

private:
  uint32_t *words = nullptr;
  int count;
};

void write_value(IGenSave &cb, const DataBlock &b, int i)
{
  switch (b.getParamType(i))
  {
    case TYPE_STRING: write_quoted(cb, b.getStrByIndex(i)); break;
    case TYPE_INT: put_fmt(cb, "%d", b.getIntByIndex(i)); break;
    case TYPE_REAL: put_fmt(cb, "%g", double(b.getRealByIndex(i))); break;
    case TYPE_POINT2:
    {
      Point2 v = b.getPoint2ByIndex(i);
      put_fmt(cb, "[%g, %g]", double(v.x), double(v.y));
      break;
    }
    case TYPE_POINT3:
    {
      Point3 v = b.getPoint3ByIndex(i);
      put_fmt(cb, "[%g, %g, %g]", double(v.x), double(v.y), double(v.z));
      break;
    }
    case TYPE_POINT4:
    {
      Point4 v = b.getPoint4ByIndex(i);
      put_fmt(cb, "[%g, %g, %g, %g]", double(v.x), double(v.y), double(v.z), double(v.w));
      break;
    }
    case TYPE_IPOINT2:
    {
      IPoint2 v = b.getIPoint2ByIndex(i);
      put_fmt(cb, "[%d, %d]", v.x, v.y);
      break;
    }
    case TYPE_IPOINT3:
    {
      IPoint3 v = b.getIPoint3ByIndex(i);
      put_fmt(cb, "[%d, %d, %d]", v.x, v.y, v.z);
      break;
    }
    case TYPE_BOOL: put(cb, b.getBoolByIndex(i) ? "true" : "false"); break;
    case TYPE_E3DCOLOR:
    {
      uint32_t c = b.getE3dcolorByIndex(i).u;
      // Writes the byte at bits 16..23 first, then bits 8..15, then 0..7, and the top byte last.
      put_fmt(cb, "[%d, %d, %d, %d]", int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24));
      break;
    }
    case TYPE_MATRIX:
    {
      TMatrix m = b.getTmByIndex(i);
      // The four rows of three are written in sequence, with a double space between rows.
      put_fmt(cb, "[%g, %g, %g,  %g, %g, %g,  %g, %g, %g,  %g, %g, %g]", double(m.m[0][0]), double(m.m[0][1]),
        double(m.m[0][2]), double(m.m[1][0]), double(m.m[1][1]), double(m.m[1][2]), double(m.m[2][0]),
        double(m.m[2][1]), double(m.m[2][2]), double(m.m[3][0]), double(m.m[3][1]), double(m.m[3][2]));
      break;
    }
    case TYPE_INT64: put_fmt(cb, "%lld", (long long)b.getInt64ByIndex(i)); break;
    default: put(cb, "null"); break;
  }
}
} // namespace

void write_json_key(IGenSave &cb, const char *text, bool bare_keys)
{
  if (bare_keys && is_bare_key(text))
    put(cb, text);
  else
    write_quoted(cb, text ? text : "");
}

bool DataBlock::fitsInline(int param_budget, int block_budget) const
{
  // Children are checked against what is left after this block's own weight and child count. For
  // example, budgets of 8 and 4 with a block of weight 3 and two children give each child 5 and 2.
  int p = param_budget - block_weight(*this);
  int b = block_budget - blockCount();
  if (p < 0 || b < 0)
    return false;
  for (int i = 0; i < blockCount(); i++)
    if (!getBlock(i)->fitsInline(p, b))
      return false;
  return true;
}

void DataBlock::writeJson(IGenSave &cb, const JsonWriteOptions &opt) const
{
  int level = opt.level;
  bool inl, paramsOneLine;
  if (opt.inheritedInline)
    inl = paramsOneLine = true;
  else
  {
    // Params can share one line even when the block as a whole is not inline.
    paramsOneLine = block_weight(*this) <= opt.inlineParams;
    inl = fitsInline(opt.inlineParams, opt.inlineBlocks);
  }
  put(cb, inl ? "{ " : "{\n");

  const int np = paramCount(), nb = blockCount();
  {
    GroupOrder order(np, [this](int i) { return getParamNameId(i); });
    for (int k = 0; k < np; k++)
    {
      int i = order.index(k);
      // Only the first param is indented when the params share a line; the root level is never
      // indented.
      if (!inl && level > 0 && (k == 0 || !paramsOneLine))
        indent(cb, level);
      if (order.firstOfName(k))
      {
        write_json_key(cb, getName(getParamNameId(i)), opt.bareKeys);
        put(cb, ":");
        if (order.several(k))
        {
          // Array elements go one level deeper than their key.
          level++;
          if (paramsOneLine)
            put(cb, "[");
          else
          {
            put(cb, "[\n");
            indent(cb, level);
          }
        }
      }
      write_value(cb, *this, i);
      if (order.lastOfSeveral(k))
      {
        level--;
        if (!paramsOneLine)
        {
          put(cb, "\n");
          indent(cb, level);
        }
        put(cb, "]");
      }
      // Every param is followed by a separator unless it is the last and no blocks follow.
      if (k + 1 < np || nb > 0)
        put(cb, paramsOneLine ? ", " : ",\n");
    }
  }
  if (!inl && np > 0)
    put(cb, paramsOneLine && nb >= 2 ? "\n\n" : "\n");

  GroupOrder order(nb, [this](int i) { return getBlock(i)->getBlockNameId(); });
  for (int k = 0; k < nb; k++)
  {
    const DataBlock *child = getBlock(order.index(k));
    if (!inl && level > 0)
      indent(cb, level);
    if (order.firstOfName(k))
    {
      write_json_key(cb, child->getBlockName(), opt.bareKeys);
      put(cb, ":");
      if (order.several(k))
      {
        level++;
        put(cb, inl ? "[" : "[\n");
        if (!inl)
          indent(cb, level);
      }
    }
    // An empty child is written as {} without recursing.
    if (child->paramCount() > 0 || child->blockCount() > 0)
    {
      JsonWriteOptions sub = opt;
      // The child's contents are indented one level below its key, and the child inherits this
      // block's inline choice.
      sub.level = level + 1;
      sub.inheritedInline = inl;
      child->writeJson(cb, sub);
    }
    else
      put(cb, "{}");
    if (order.lastOfSeveral(k))
    {
      level--;
      if (!inl)
      {
        put(cb, "\n");
        indent(cb, level);
      }
      put(cb, "]");
    }
    if (k + 1 < nb)
      put(cb, ",");
    put(cb, inl ? " " : "\n");
  }
  // The closing brace lines up with the block's key; the root and its direct children get no
  // indent.
  if (!inl && level > 1)
    indent(cb, level - 1);
  put(cb, "}");
}

bool DataBlock::saveToJsonStream(IGenSave &cb, bool bare_keys, int inline_params, int inline_blocks) const
{
  // The tree starts at level 0 with no inherited inline choice, so the root measures its own fit.
  JsonWriteOptions opt = {0, inline_params, inline_blocks, bare_keys, false};
  try
  {
    writeJson(cb, opt);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  return true;
}
