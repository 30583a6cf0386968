// The BLK text writer: one statement per line, CR LF line ends, two spaces of
// indentation per level, in the subset of the grammar that the reader takes back.
// Numbers are written in the C locale.
#include "prog/engine2/ioSys/datablk/blkTextWriter.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/ioSys/datablk/blkTextNumbers.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/fileStreams.h"
#include <cstring>

static void write_str(IGenSave &cb, const char *s, size_t n)
{
  if (n)
    cb.write(s, int(n));
}

template <size_t N>
static void write_lit(IGenSave &cb, const char (&s)[N])
{
  // N - 1 leaves out the literal's terminating zero.
  cb.write(s, int(N - 1));
}

static void write_crlf(IGenSave &cb) { write_lit(cb, "\r\n"); }

static void write_indent(IGenSave &cb, int level)
{
  // Two spaces per level, written eight at a time and then two at a time; level 5 gives one write
  // of eight spaces and one of two.
  int n = level * 2;
  for (; n >= 8; n -= 8)
    write_lit(cb, "        ");
  for (; n >= 2; n -= 2)
    write_lit(cb, "  ");
}

void write_plain_text(IGenSave &cb, const char *text)
{
  if (text)
    write_str(cb, text, strlen(text));
}

void write_blk_string(IGenSave &cb, const char *text)
{
  if (!text)
    text = "";

  bool has_dq = false, has_sq = false, has_br = false;
  // The scan stops early once all three flags are set.
  for (const char *p = text; *p && !(has_dq && has_sq && has_br); p++)
  {
    has_dq |= *p == '"';
    has_sq |= *p == '\'';
    has_br |= *p == '\n' || *p == '\r';
  }
  // An apostrophe is chosen only while blk_multiline_strings is on and the text has a double quote
  // but no apostrophe. Otherwise double quotes are used, and each double quote inside is escaped.
  const char q = (blk_multiline_strings && has_dq && !has_sq) ? '\'' : '"';
  // With the setting off, line breaks are escaped as ~n and ~r and the text stays on one line.
  const bool multi = blk_multiline_strings && has_br;

  const char open3[] = {q, q, q, '\n'};
  if (multi)
    cb.write(open3, 4);
  else
    cb.write(&q, 1);

  // Runs of bytes that need no escape are written in one piece.
  const char *run = text;
  auto flush = [&](const char *p) { write_str(cb, run, size_t(p - run)); };
  for (const char *p = text; *p; p++)
  {
    const char c = *p;
    const char *esc = nullptr;
    // buf holds the two-byte escape '~' followed by the quote character, used when a quote must be
    // escaped.
    char buf[2] = {'~', c};
    // In one-line form every quote character is escaped. In multi-line form only a quote followed
    // by another quote is escaped, so no run of three quotes can close the string early.
    if (c == '~')
      esc = "~~";
    else if (c == '\t')
      esc = "~t";
    else if (!multi && c == '\n')
      esc = "~n";
    else if (!multi && c == '\r')
      esc = "~r";
    else if (c == q && (!multi || p[1] == q))
      esc = buf;
    if (!esc)
      continue;
    // The unescaped run before this byte is written first, then the two-byte escape, and a new run
    // starts after it.
    flush(p);
    cb.write(esc, 2);
    run = p + 1;
  }
  flush(text + strlen(text));

  // The closing three quotes get a line of their own, just as the opening ones are followed by a
  // line break.
  const char close3[] = {'\n', q, q, q};
  if (multi)
    cb.write(close3, 4);
  else
    cb.write(&q, 1);
}

static bool is_bare_name(const char *s)
{
  if (!s || !*s)
    return false;
  for (; *s; s++)
  {
    const char c = *s;
    // A name made only of letters, digits, '_', '-', '.' and '~' is written bare. Any other byte,
    // or an empty or null name, makes it a quoted string.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '~'))
      return false;
  }
  return true;
}

static void write_name(IGenSave &cb, const char *name)
{
  if (is_bare_name(name))
    write_plain_text(cb, name);
  else
    write_blk_string(cb, name);
}

// Appends numbers separated by ", " to a line buffer.
struct NumLine
{
  // Holds the at most four numbers that one call of write_value puts on a line, with their
  // separators; no terminator is kept.
  char buf[256];
  int n = 0;

  void sep()
  {
    if (n)
      buf[n++] = ',', buf[n++] = ' ';
  }
  void g(double v) { sep(), n += blk_format_g(buf + n, v); }
  void d(int64_t v) { sep(), n += blk_format_int(buf + n, v); }
};

static void write_value(IGenSave &cb, const DataBlock &blk, int i)
{
  NumLine line;
  const char *suffix = nullptr;
  switch (blk.getParamType(i))
  {
    case TYPE_STRING:
      write_lit(cb, ":t=");
      write_blk_string(cb, blk.getStrByIndex(i));
      return;
    case TYPE_INT: suffix = ":i=", line.d(blk.getIntByIndex(i)); break;
    case TYPE_REAL: suffix = ":r=", line.g(blk.getRealByIndex(i)); break;
    case TYPE_POINT2:
    {
      const Point2 v = blk.getPoint2ByIndex(i);
      suffix = ":p2=", line.g(v.x), line.g(v.y);
      break;
    }
    case TYPE_POINT3:
    {
      const Point3 v = blk.getPoint3ByIndex(i);
      suffix = ":p3=", line.g(v.x), line.g(v.y), line.g(v.z);
      break;
    }
    case TYPE_POINT4:
    {
      const Point4 v = blk.getPoint4ByIndex(i);
      suffix = ":p4=", line.g(v.x), line.g(v.y), line.g(v.z), line.g(v.w);
      break;
    }
    case TYPE_IPOINT2:
    {
      const IPoint2 v = blk.getIPoint2ByIndex(i);
      suffix = ":ip2=", line.d(v.x), line.d(v.y);
      break;
    }
    case TYPE_IPOINT3:
    {
      const IPoint3 v = blk.getIPoint3ByIndex(i);
      suffix = ":ip3=", line.d(v.x), line.d(v.y), line.d(v.z);
      break;
    }
    case TYPE_BOOL:
      write_lit(cb, ":b=");
      // The bool is taken from the low byte of the record's value word, as blk_from_word does, and
      // written as yes or no.
      if ((blk.getParamRecord(i).v & 0xFF) != 0)
        write_lit(cb, "yes");
      else
        write_lit(cb, "no");
      return;
    case TYPE_E3DCOLOR:
    {
      const uint32_t c = blk.getE3dcolorByIndex(i).u;
      // Written as red, green, blue, alpha: the value 0x80FF0010 gives "255, 0, 16, 128".
      suffix = ":c=", line.d((c >> 16) & 0xFF), line.d((c >> 8) & 0xFF), line.d(c & 0xFF), line.d(c >> 24);
      break;
    }
    case TYPE_MATRIX:
    {
      const TMatrix m = blk.getTmByIndex(i);
      write_lit(cb, ":m=[");
      // Each of the four rows goes in its own brackets, giving [[a, b, c] [d, e, f] [g, h, i] [x,
      // y, z]].
      for (int r = 0; r < 4; r++)
      {
        NumLine row;
        row.g(m.m[r][0]), row.g(m.m[r][1]), row.g(m.m[r][2]);
        write_lit(cb, "[");
        write_str(cb, row.buf, size_t(row.n));
        if (r < 3)
          write_lit(cb, "] ");
        else
          write_lit(cb, "]");
      }
      write_lit(cb, "]");
      return;
    }
    case TYPE_INT64: suffix = ":i64=", line.d(blk.getInt64ByIndex(i)); break;
    default: return; // no value for an unknown type
  }
  write_plain_text(cb, suffix);
  write_str(cb, line.buf, size_t(line.n));
}

void DataBlock::writeText(IGenSave &cb, int level) const
{
  const int np = paramCount();
  for (int i = 0; i < np; i++)
  {
    write_indent(cb, level);
    const char *name = getName(getParamNameId(i));
    // STRING params with these reserved names are written back as an include statement or as
    // comments, not as name:t= lines.
    if (getParamType(i) == TYPE_STRING && name)
    {
      if (strcmp(name, "@include") == 0)
      {
        write_lit(cb, "include ");
        write_blk_string(cb, getStrByIndex(i));
        write_crlf(cb);
        continue;
      }
      if (strcmp(name, "@commentC") == 0)
      {
        // A C-style comment spans three lines at this indent, and its text is written without
        // escapes.
        write_lit(cb, "/*\r\n");
        write_indent(cb, level);
        write_plain_text(cb, getStrByIndex(i));
        write_crlf(cb);
        write_indent(cb, level);
        write_lit(cb, "*/\r\n");
        continue;
      }
      if (strcmp(name, "@commentCPP") == 0)
      {
        write_lit(cb, "//");
        write_plain_text(cb, getStrByIndex(i));
        write_crlf(cb);
        continue;
      }
    }
    write_name(cb, name);
    write_value(cb, *this, i);
    write_crlf(cb);
  }

  const int nb = blockCount();
  // A blank line separates the params from the sub-blocks, and each sub-block from the one before
  // it.
  if (np && nb)
    write_crlf(cb);
  for (int i = 0; i < nb; i++)
  {
    const DataBlock *b = getBlock(i);
    if (i)
      write_crlf(cb);
    write_indent(cb, level);
    write_name(cb, b->getBlockName());
    write_lit(cb, "{\r\n");
    // The recursion goes one level deeper for each level of block nesting.
    b->writeText(cb, level + 1);
    write_indent(cb, level);
    write_lit(cb, "}\r\n");
  }
}

bool DataBlock::saveToTextStream(IGenSave &cb) const
{
  try
  {
    // A write error arrives as IGenSave::SaveException and becomes false; the stream may already
    // hold part of the text.
    writeText(cb, 0);
  }
  catch (const IGenSave::SaveException &)
  {
    return false;
  }
  return true;
}

bool DataBlock::saveToTextFile(const char *file_name) const
{
  FileHandle fh = file_open(file_name, OF_WRITE | OF_CREATE);
  if (!fh)
    return false;
  bool ok;
  {
    // The save callback has its own scope, so it is destroyed before file_close runs.
    LFileGeneralSaveCB cb(fh);
    ok = saveToTextStream(cb);
  }
  // Buffered bytes reach the file at close: a failure there fails the save too.
  if (file_close(fh) != 0)
    ok = false;
  return ok;
}
