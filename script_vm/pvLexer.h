// PVLexer: turns script source text into tokens for the compiler.
//
// Characters come one at a time from a caller-supplied read function (0 ends the input). The
// lexer keeps line and column counters for messages and debug information, and reports every
// problem through an error function; after that function the lexer throws PVCompileError, so
// an error never continues lexing, whatever the error function does.
//
// Besides the language's ordinary tokens it produces a directive token ("#word"), a docstring
// token (@@"...") and, inside ReadToken only, the interpolation marker ($"..."), which Lex
// expands by a text rewrite into ordinary tokens (see pvLexInterpolation.cpp).
#pragma once

#include <cstdint>

#include "script_vm/pvLexBuffer.h"
#include "script_vm/pvTokens.h"

struct PVSharedState;

// Returns the next source byte (1..255), or 0 at the end of the input. Values above 255 are
// an error; other values are taken as their low byte.
typedef int64_t (*PVLEXREADFUNC)(void *user);
// Receives a lexer error message; expected not to return (the compiler unwinds from it).
typedef void (*PVLEXERRORFUNC)(void *context, const char *message);

class PVLexer
{
public:
  // Buffers come from the shared state's allocation context (the script-VM allocator for a
  // null state).
  explicit PVLexer(PVSharedState *ss);
  PVLexer(const PVLexer &) = delete;
  PVLexer &operator=(const PVLexer &) = delete;
  ~PVLexer() = default;

  void Init(PVSharedState *ss, PVLEXREADFUNC rf, void *up, PVLEXERRORFUNC efunc, void *ectx);

  // The next token, with interpolated strings expanded.
  int64_t Lex();
  // The tokenizer proper: ReadToken returns the interpolation marker as it is.
  int64_t ReadToken();
  // The keyword with that token code, or null.
  static const char *KeywordText(int64_t token);

  // Reports a compile error at the current position; never returns.
  [[noreturn]] void Error(const char *message);

  // Token values, valid until the next token is read.
  const char *StringValue() const { return stringValue; }
  // Bytes of the string value (a string literal may contain zero bytes).
  size_t StringLength() const { return stringLength; }

  int64_t currentToken = 0;
  int64_t previousToken = -1;
  bool reachedEnd = false;
  int64_t currentLine = 1;
  // The line on which the previous token ended (set when ReadToken starts).
  int64_t tokenLine = 1;
  int64_t currentColumn = 0;
  int64_t integerValue = 0;
  float floatValue = 0.0f;

private:
  // Reads the next character into currentChar and advances the column.
  void NextChar()
  {
    int64_t c = readFunc(userPointer);
    if (c > 255)
      Error("Invalid character");
    if (c == 0)
    {
      currentChar = 0;
      reachedEnd = true;
    }
    else
      currentChar = static_cast<uint8_t>(c);
    ++currentColumn;
  }
  // The same read without moving the column (the first character of the input).
  void FirstChar();

  int64_t ReadTokenBody();
  void SkipBlockComment();
  int64_t ReadDirectiveText();
  int64_t ReadIdentifier();
  int64_t ReadNumberLiteral();
  int64_t ReadStringLiteral(int delimiter, bool verbatim);
  uint32_t ReadHexDigits(int max_digits);
  void AppendUtf8(uint32_t code_point);
  void SetStringValue(PVLexBuffer &b);

  // String interpolation (pvLexInterpolation.cpp).
  void ExpandInterpolation();
  void EndExpansion();
  void AppendPosDirective(PVLexBuffer &b, int64_t line, int64_t column);
  void PlaceLiteralBraces(int64_t real_args);
  static int64_t ReadExpansionChar(void *lexer);

  PVSharedState *sharedState;
  PVLEXREADFUNC readFunc = nullptr;
  void *userPointer = nullptr;
  PVLEXERRORFUNC errorFunc = nullptr;
  void *errorContext = nullptr;
  uint8_t currentChar = 0;

  PVLexBuffer tokenBuffer;
  const char *stringValue = "";
  size_t stringLength = 0;

  // Expansion state of an interpolated string.
  bool expansionActive = false;
  PVLEXREADFUNC savedReadFunc = nullptr;
  void *savedUserPointer = nullptr;
  uint8_t savedChar = 0;
  PVLexBuffer expansionOutput;
  PVLexBuffer expansionArgs;
  // Offsets of literal braces in the output, and the buffer the output is rebuilt in when they
  // must become placeholders.
  PVLexBuffer literalBraces;
  PVLexBuffer rebuild;
  uint32_t readPosition = 0;
};
