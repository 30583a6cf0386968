#pragma once
// The reader of one BLK text load: lexical layer (blanks, comments, names, values,
// line counting, the error report), statements and directives, and includes.
// The text is read in place in the caller's buffer; included files are spliced
// into the same buffer, each followed by a NUL end marker, so one pass of one
// reader reads a file with all its includes.
#include <cstdint>
#include <cstring>
#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/ioSys/hashNameMap.h"

#include "prog/engine2/ioSys/datablk/dataBlock.h"

// Character classes of the reader, looked up by table.
namespace blk_text_chars
{
enum : uint8_t
{
  CH_NAME = 1,     // may appear in a bare name
  CH_PLAIN = 2,    // ordinary character of an unquoted value
  CH_QUOTED = 4,   // ordinary character of a quoted value (besides the quote itself)
};
struct ReaderClasses
{
  uint8_t c[256] = {};
  constexpr ReaderClasses()
  {
    for (int i = 0; i < 256; i++)
    {
      const char ch = char(i);
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.' ||
          ch == '~')
        c[i] |= CH_NAME;
      if (ch != 0 && ch != '\n' && ch != '\r' && ch != ';' && ch != '/')
        c[i] |= CH_PLAIN;
      if (ch != 0 && ch != '\n' && ch != '\r' && ch != '~' && ch != '"' && ch != '\'')
        c[i] |= CH_QUOTED;
    }
  }
};
inline constexpr ReaderClasses reader_classes;
inline bool in_class(char c, uint8_t cls) { return (reader_classes.c[uint8_t(c)] & cls) != 0; }

inline bool is_name_char(char c) { return in_class(c, CH_NAME); }
} // namespace blk_text_chars

class DataBlockParser
{
public:
  // Receives one token: up to 31 characters inline, longer ones on the heap. The
  // buffer always keeps one byte beyond the characters for the terminator.
  class Token
  {
  public:
    Token() = default;
    ~Token();
    Token(const Token &) = delete;
    Token &operator=(const Token &) = delete;

    // Emptied for reuse; a token that moved to the heap stays there.
    void reset()
    {
      used = 0;
      hashed = false;
    }
    // The token becomes the n characters at p, terminated, with their name map hash.
    void assign(const char *p, int64_t n, uint32_t h)
    {
      used = 0;
      append(p, n);
      buf[used++] = 0;
      setHash(h);
    }
    // The name map hash of the text, taken by the reader while it scanned a bare
    // name, else now.
    void setHash(uint32_t h)
    {
      hash = h;
      hashed = true;
    }
    uint32_t nameHash()
    {
      if (!hashed)
        setHash(HashNameMap::hash(str()));
      return hash;
    }
    // Characters before the terminator.
    size_t length() const { return size_t(size() - 1); }
    void append(char c)
    {
      if (used + 1 < cap)
        buf[used++] = c;
      else
        grow(used + 2), buf[used++] = c;
    }
    // Appends a run of n text characters.
    void append(const char *p, int64_t n)
    {
      if (used + n >= cap)
        grow(used + n + 1);
      copyRun(buf + used, p, n);
      used += n;
    }
    void terminate() { buf[used++] = 0; }
    // Characters held (the terminator included once it is added).
    int64_t size() const { return used; }
    const char *str() const { return buf; }
    char *data() { return buf; }
    // Drops the last character.
    void pop() { used--; }

  private:
    static constexpr int INLINE_SIZE = 32;
    // Tokens are mostly short: up to 32 bytes are copied with two loads and two
    // stores of a width that covers them (overlapping, never past either end)
    // instead of a call.
    static void copyRun(char *d, const char *s, int64_t n)
    {
      if (n >= 16)
      {
        if (n > 32)
          return void(memcpy(d, s, size_t(n)));
        copyPair<16>(d, s, n);
      }
      else if (n >= 8)
        copyPair<8>(d, s, n);
      else if (n >= 4)
        copyPair<4>(d, s, n);
      else
        for (int64_t i = 0; i < n; i++)
          d[i] = s[i];
    }
    template <int W>
    static void copyPair(char *d, const char *s, int64_t n)
    {
      char a[W], b[W];
      memcpy(a, s, W);
      memcpy(b, s + n - W, W);
      memcpy(d, a, W);
      memcpy(d + n - W, b, W);
    }
    // Room for at least need bytes: the capacity doubles (from the inline size).
    void grow(int64_t need);

    char *buf = inl;
    int64_t used = 0;
    int64_t cap = INLINE_SIZE;
    uint32_t hash = 0;
    bool hashed = false;
    char inl[INLINE_SIZE];
  };

  DataBlockParser(Tab<char> &text, const char *name, bool quiet);
  ~DataBlockParser();
  DataBlockParser(const DataBlockParser &) = delete;
  DataBlockParser &operator=(const DataBlockParser &) = delete;

  // Skips blanks and comments (and line breaks when allowed); false only after a
  // reported error.
  bool skipBlanks(bool allow_crlf)
  {
    // Most calls meet a character that is no blank, comment or end marker at all.
    const char c = cur < end ? *cur : 0;
    if (c > ' ' && c != '/' && c != 26)
      return true;
    return skipBlanksSlow(allow_crlf);
  }
  bool skipBlanksSlow(bool allow_crlf);
  bool readName(Token &tok);
  bool readValue(Token &tok);
  void reportError(const char *msg);
  // Reads statements into the block up to the end of the text (top level) or the
  // matching '}'.
  bool parseBlock(DataBlock *blk, bool top);

  int getLine() const { return line; }
  const char *getFileName() const { return fileName; }

private:
  bool atEnd() const { return cur >= end; }
  void newLine(const char *next_line_start)
  {
    line++;
    lineStart = next_line_start;
  }
  bool parseTypedParam(DataBlock *blk, Token &name, Token &type, Token &value);
  bool parseUntypedParam(DataBlock *blk, Token &name, Token &value);
  bool applyParam(DataBlock *blk, Token &name, int type, const char *value, bool untyped);
  bool parseBlockStatement(DataBlock *blk, Token &name);
  bool parseDiscardedBlock(DataBlock *blk);
  bool parseInclude(DataBlock *blk, int64_t stmt_start);
  bool spliceInclude(int64_t stmt_start, const char *path, void *fh, int len);
  void popInclude();
  void rebase(int64_t cur_ofs, int64_t line_start_ofs);

  Tab<char> &text;
  const char *start;
  const char *cur;
  const char *end;
  const char *fileName;
  int line = 1;
  const char *lineStart;
  Tab<char *> includeStack; // file names, each a copy on string_allocator; entry 0 the loaded name
  bool quiet;
  int blockDepth = 0;
  // Set while an include name is read: the blank-skipping after it stops at an end
  // marker instead of leaving the file, so the name is checked against the files
  // still open.
  bool stopAtEndMarker = false;
  // The include resolver when the parse began: changing it (datablock_set_root) meanwhile
  // does not change how this parse resolves its includes.
  DataBlock::IIncludeFileResolver *includeResolver;
  Token nameTok, typeTok, valueTok; // statement name, type suffix and value
};
