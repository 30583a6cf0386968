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

class DataBlockParser
{
public:
  // Receives one token: up to 29 characters inline, longer ones on the heap.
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
      len = 0;
      heapUsed = 0;
      hashed = false;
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
      if (inlineFlag ? len < INLINE_SIZE - 1 : heapUsed < heapCap)
      {
        if (inlineFlag)
          inl[len++] = c;
        else
          heap[heapUsed++] = c;
      }
      else
        appendSlow(c, 100);
    }
    // Appends a run of n text characters: copied at once while they fit, else one by
    // one through the growth rule of append.
    void append(const char *p, int64_t n)
    {
      if (inlineFlag ? len + n <= INLINE_SIZE - 1 : heapUsed + n <= heapCap)
      {
        if (inlineFlag)
          memcpy(inl + len, p, size_t(n)), len = uint16_t(len + n);
        else
          memcpy(heap + heapUsed, p, size_t(n)), heapUsed += n;
        return;
      }
      for (int64_t i = 0; i < n; i++)
        append(p[i]);
    }
    void terminate()
    {
      if (inlineFlag && len < INLINE_SIZE)
        inl[len++] = 0;
      else
        appendSlow(0, 8);
    }
    // Characters held (the terminator included once it is added).
    int64_t size() const { return inlineFlag ? len : heapUsed; }
    const char *str() const { return inlineFlag ? inl : heap; }
    char *data() { return inlineFlag ? inl : heap; }
    // Drops the last character.
    void pop()
    {
      if (inlineFlag)
        len--;
      else
        heapUsed--;
    }

  private:
    static constexpr int INLINE_SIZE = 29;
    void appendSlow(char c, int step);

    bool inlineFlag = true;
    bool hashed = false;
    uint32_t hash = 0;
    char inl[INLINE_SIZE];
    uint16_t len = 0;
    char *heap = nullptr;
    int64_t heapUsed = 0;
    int64_t heapCap = 0;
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
