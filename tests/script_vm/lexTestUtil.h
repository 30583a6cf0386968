// Helpers of the lexer tests: lex a text into a list of tokens, or into its error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "script_vm/pvCompileError.h"
#include "script_vm/pvLangFeatures.h"
#include "script_vm/pvLexer.h"

struct TextSource
{
  std::string text;
  size_t pos = 0;

  static int64_t read(void *p)
  {
    TextSource *s = static_cast<TextSource *>(p);
    if (s->pos >= s->text.size())
      return 0;
    return static_cast<uint8_t>(s->text[s->pos++]);
  }
};

struct Tok
{
  int64_t code;
  std::string text; // string value of identifiers, strings, docstrings and directives
  int64_t integer = 0;
  float real = 0;
  int64_t previous = 0;
  int64_t line = 0;
  int64_t column = 0;
};

// Error function that remembers where the lexer stood; the lexer then throws.
struct ErrorSpot
{
  PVLexer *lexer = nullptr;
  int64_t line = 0, column = 0;
  static void record(void *p, const char *)
  {
    ErrorSpot *e = static_cast<ErrorSpot *>(p);
    e->line = e->lexer->currentLine;
    e->column = e->lexer->currentColumn;
  }
};

enum class LexMode
{
  Raw,      // ReadToken: interpolation markers come out as they are
  Expanded, // Lex
  Advanced, // pv_lex_advance: directives applied and skipped
};

struct LexResult
{
  std::vector<Tok> tokens;
  std::optional<std::string> error;
  int64_t errorLine = 0, errorColumn = 0;
  uint64_t features = 0;
  uint64_t defaults = 0;
};

inline LexResult lex_text(const std::string &text, LexMode mode = LexMode::Expanded, uint64_t features = 0)
{
  LexResult r;
  r.features = features;
  TextSource src{text};
  PVLexer lex(nullptr);
  ErrorSpot spot{&lex};
  try
  {
    lex.Init(nullptr, &TextSource::read, &src, &ErrorSpot::record, &spot);
    for (;;)
    {
      int64_t t = mode == LexMode::Raw        ? lex.ReadToken()
                  : mode == LexMode::Expanded ? lex.Lex()
                                              : pv_lex_advance(lex, r.features, &r.defaults);
      if (t == TK_EOF)
        break;
      Tok k{t, "", lex.integerValue, lex.floatValue, lex.previousToken, lex.currentLine, lex.currentColumn};
      if (t == TK_IDENTIFIER || t == TK_STRING_LITERAL || t == TK_DOCSTRING || t == TK_DIRECTIVE ||
          t == TK_CONSTRUCTOR)
        k.text.assign(lex.StringValue(), lex.StringLength());
      r.tokens.push_back(k);
    }
  }
  catch (const PVCompileError &e)
  {
    r.error = e.what();
    r.errorLine = spot.line;
    r.errorColumn = spot.column;
  }
  return r;
}

inline std::vector<int64_t> codes_of(const LexResult &r)
{
  std::vector<int64_t> v;
  for (const Tok &t : r.tokens)
    v.push_back(t.code);
  return v;
}
