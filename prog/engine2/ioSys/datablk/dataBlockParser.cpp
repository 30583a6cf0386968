// Lexical layer of the BLK text reader: the prepared buffer, blanks and comments,
// line counting, names and values with their quoting and escapes, and the syntax
// error report.
#include "prog/engine2/ioSys/datablk/dataBlockParser.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include <atomic>
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include <bit>
#include <cstring>

using namespace blk_text_chars;

bool blk_multiline_strings = true;
bool blk_allow_untyped_params = false;
bool blk_keep_includes_as_params = false;

// --- Token ---

DataBlockParser::Token::~Token()
{
  if (buf != inl)
    string_allocator->free(buf);
}

void DataBlockParser::Token::grow(int64_t need)
{
  int64_t c = cap;
  while (c < need)
    c *= 2;
  char *b = static_cast<char *>(string_allocator->realloc(buf == inl ? nullptr : buf, size_t(c)));
  if (buf == inl)
    memcpy(b, inl, size_t(used));
  buf = b;
  cap = c;
}

// --- reader ---

DataBlockParser::DataBlockParser(Tab<char> &buf, const char *name, bool is_quiet) :
  text(buf), includeStack(default_allocator), quiet(is_quiet),
  includeResolver(std::atomic_ref<DataBlock::IIncludeFileResolver *>(blk_include_resolver).load(std::memory_order_acquire))
{
  start = cur = lineStart = text.data();
  end = text.data() + text.size() - 2;
  includeStack.push_back(mem_strdup(name ? name : "", string_allocator));
  fileName = includeStack.back();
}

DataBlockParser::~DataBlockParser()
{
  for (char *s : includeStack)
    string_allocator->free(s);
}

void DataBlockParser::popInclude()
{
  string_allocator->free(includeStack.back());
  includeStack.pop_back();
  fileName = includeStack.back();
}

// First character at or after p that is no space or tab; the text ends in a NUL at
// end. Indentation runs of spaces are passed eight bytes at a time.
static inline const char *skip_spaces(const char *p, const char *end)
{
  if constexpr (std::endian::native == std::endian::little)
    while (end - p >= 8)
    {
      uint64_t w;
      memcpy(&w, p, 8);
      const uint64_t x = w ^ 0x2020202020202020ull;
      if (x)
      {
        p += __builtin_ctzll(x) >> 3;
        break;
      }
      p += 8;
    }
  while (*p == ' ' || *p == '\t')
    p++;
  return p;
}

bool DataBlockParser::skipBlanksSlow(bool allow_crlf)
{
  // The usual case first: line breaks (LF or CR LF) and the next line's indentation
  // (the text ends in a NUL, so the blank runs need no end test).
  if (allow_crlf)
  {
    const char *p = skip_spaces(cur, end);
    while (p < end && (*p == '\n' || (*p == '\r' && p[1] == '\n')))
    {
      p += *p == '\r' ? 2 : 1;
      line++;
      lineStart = p;
      p = skip_spaces(p, end);
    }
    cur = p;
    if (p < end && *p > ' ' && *p != '/' && *p != 26)
      return true;
  }
  while (cur < end)
  {
    const char c = *cur;
    if (c == ' ' || c == '\t')
    {
      cur++;
      continue;
    }
    if (c == 0)
    {
      // End marker of an included text; at the top it is only a blank.
      if (stopAtEndMarker)
        return true;
      if (includeStack.size() >= 2)
        popInclude();
      cur++;
    }
    else if (c == '\t' || c == 26 || c == ' ')
      cur++;
    else if (c == '\n' || c == '\r')
    {
      if (!allow_crlf)
        return true;
      if (c == '\n')
        newLine(++cur);
      else if (cur + 1 < end && cur[1] == '\n')
        newLine(cur += 2);
      else
        cur++; // a lone CR is a blank and counts no line
    }
    else if (c == '/')
    {
      if (cur + 1 >= end)
        return true;
      if (cur[1] == '/')
      {
        cur += 2;
        while (cur < end && *cur != '\n' && *cur != '\r' && *cur != 0)
          cur++;
      }
      else if (cur[1] == '*')
      {
        cur += 2;
        if (end - cur < 2)
        {
          reportError("unexpected EOF inside comment");
          return false;
        }
        int depth = 1;
        while (depth > 0)
        {
          // A NUL ends the text of its file: a comment may not run past it.
          if (cur >= end || *cur == 0)
          {
            reportError("unexpected EOF inside comment");
            return false;
          }
          if (cur[0] == '/' && cur + 1 < end && cur[1] == '*')
            depth++, cur += 2;
          else if (cur[0] == '*' && cur + 1 < end && cur[1] == '/')
            depth--, cur += 2;
          else if (cur[0] == '\n')
            newLine(++cur);
          else if (cur[0] == '\r' && cur + 1 < end && cur[1] == '\n')
            newLine(cur += 2);
          else
            cur++;
        }
      }
      else
        return true;
    }
    else
      return true;
  }
  return true;
}


bool DataBlockParser::readName(Token &tok)
{
  if (!skipBlanks(true))
    return false;
  if (atEnd())
    return false;
  const char c = *cur;
  if (c == '"' || c == '\'')
    return readValue(tok);
  if (!is_name_char(c))
    return false;
  // The text ends in a NUL (no name character): the run needs no end test.
  const char *p = cur;
  uint32_t h = HashNameMap::HASH_SEED;
  do
    h = HashNameMap::hashStep(h, uint8_t(*p++));
  while (is_name_char(*p));
  tok.assign(cur, p - cur, h);
  cur = p;
  return true;
}

bool DataBlockParser::readValue(Token &tok)
{
  tok.reset();
  if (atEnd())
  {
    reportError("unexpected EOF");
    return false;
  }

  const char q = *cur;
  if (q == '"' || q == '\'')
  {
    bool multi = false;
    if (blk_multiline_strings && cur + 2 < end && cur[1] == q && cur[2] == q)
    {
      multi = true;
      cur += 3;
      // Only blanks up to the line break: the text starts on the next line.
      const char *p = cur;
      while (p < end && (*p == '\t' || *p == '\r' || *p == ' '))
        p++;
      if (p < end && *p == '\n')
        newLine(cur = p + 1);
    }
    else
      cur++;
    if (atEnd())
    {
      reportError("unexpected EOF");
      return false;
    }

    for (;;)
    {
      if (cur >= end)
      {
        reportError("unexpected EOF");
        return false;
      }
      char c = *cur;
      if (in_class(c, CH_QUOTED) && c != q)
      {
        // A run of ordinary characters, copied at once.
        const char *p = cur + 1;
        while (p < end && in_class(*p, CH_QUOTED))
          p++;
        tok.append(cur, p - cur);
        cur = p;
        continue;
      }
      if (c == q)
      {
        if (!multi)
        {
          cur++;
          break;
        }
        if (cur + 2 < end && cur[1] == q && cur[2] == q)
        {
          cur += 3;
          break;
        }
      }
      if (c == 0 || (!multi && (c == '\n' || c == '\r')))
      {
        reportError("unclosed string");
        return false;
      }
      if (c == '~')
      {
        if (cur + 1 >= end || cur[1] == 0)
        {
          reportError("unclosed string");
          return false;
        }
        c = cur[1];
        cur += 2;
        if (c == '\n')
          newLine(cur);
        tok.append(c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c);
        continue;
      }
      cur++;
      if (multi && c == '\r')
        continue;
      if (c == '\n')
        newLine(cur);
      tok.append(c);
    }
    if (multi && tok.size() >= 2 && tok.str()[tok.size() - 1] == '\n')
      tok.pop();

    if (!skipBlanks(true))
      return false;
    if (cur < end && *cur == ';')
      cur++;
    tok.terminate();
    return true;
  }

  for (;;)
  {
    if (cur >= end)
    {
      reportError("unexpected EOF");
      return false;
    }
    const char c = *cur;
    if (in_class(c, CH_PLAIN))
    {
      // A run of ordinary characters, copied at once.
      const char *p = cur + 1;
      while (p < end && in_class(*p, CH_PLAIN))
        p++;
      tok.append(cur, p - cur);
      cur = p;
      continue;
    }
    if (c == 0 || c == '\n' || c == '\r')
      break;
    if (c == ';')
    {
      cur++;
      break;
    }
    if (c == '/' && cur + 1 < end && cur[1] == '/')
      break;
    if (c == '/' && cur + 1 < end && cur[1] == '*')
    {
      // A comment inside the value: dropped. Closed on this line, the value goes on;
      // a line break first ends the value after the comment's close.
      cur += 2;
      bool value_done = false;
      for (;;)
      {
        if (cur >= end)
        {
          reportError("unexpected EOF");
          return false;
        }
        if (*cur == 0)
        {
          reportError("unclosed string");
          return false;
        }
        if (cur[0] == '*' && cur + 1 < end && cur[1] == '/')
        {
          cur += 2;
          break;
        }
        if (*cur == '\n' || *cur == '\r')
        {
          value_done = true;
          cur += (cur[0] == '\r' && cur + 1 < end && cur[1] == '\n') ? 2 : 1;
          newLine(cur);
          continue;
        }
        cur++;
      }
      if (value_done)
        break;
      continue;
    }
    tok.append(c);
    cur++;
  }
  while (tok.size() > 0 && (tok.str()[tok.size() - 1] == ' ' || tok.str()[tok.size() - 1] == '\t'))
    tok.pop();
  tok.terminate();
  return true;
}

void DataBlockParser::reportError(const char *msg)
{
  // The current line is cut at its line feed so that it can be quoted.
  char *ls = text.data() + (lineStart - text.data());
  char *buf_end = text.data() + text.size();
  if (ls < buf_end)
    if (char *lf = static_cast<char *>(memchr(ls, '\n', size_t(buf_end - ls))))
      *lf = 0;
  const char *line_text = (ls < buf_end && *ls) ? ls : "unknown";
  blk_reportf(quiet, &blk_fatal_on_load_error, __LINE__, "BLK error '%s',%d: %s:\n\n%s\n", fileName, line, msg, line_text);
}
