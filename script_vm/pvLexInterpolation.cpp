// Interpolated strings: $"text {expression} text".
//
// When ReadToken returns the interpolation marker, Lex scans the whole string from the source
// and builds a replacement text: the literal parts become one format string with numbered
// placeholders, followed by a call of the string method subst with the embedded expressions
// as arguments, each wrapped in parentheses and preceded by a position directive:
//
//   $"a{x}b{y+1}"  ->  "a{0}b{1}".subst((#pos:L:C x),(#pos:L:C y+1))#pos:L:C
//
// The lexer then reads that text instead of the source until its zero byte, so the compiler
// sees ordinary tokens. The last position directive moves the counters to the place after the
// closing quote; the scan counts the lines it crosses so that this position (and that of each
// embedded expression) is right even when an expression spans lines.
//
// A brace escaped as \{ or \} stands for itself. Without embedded expressions it stays in the
// plain string; with them it would look like a placeholder to subst, so it becomes one whose
// argument is the brace itself ("{" or "}"): subst never rescans what it inserts.
#include <cstring>

#include "script_vm/pvLexer.h"

int64_t PVLexer::Lex()
{
  int64_t t = ReadToken();
  for (;;)
  {
    if (t == TK_READER_MACRO)
    {
      // The marker is no token of the stream: the token before it stays the previous one, so
      // a newline before an interpolated string still ends the statement before it.
      int64_t before = previousToken;
      ExpandInterpolation();
      NextChar(); // the opening quote of the replacement text
      currentToken = before;
      t = ReadToken();
      continue;
    }
    if (t == TK_EOF && expansionActive)
    {
      // The end of the replacement text is no token either.
      currentToken = previousToken;
      EndExpansion();
      NextChar();
      t = ReadToken();
      continue;
    }
    return t;
  }
}

void PVLexer::EndExpansion()
{
  readFunc = savedReadFunc;
  userPointer = savedUserPointer;
  currentChar = savedChar;
  expansionActive = false;
  savedReadFunc = nullptr;
  savedUserPointer = nullptr;
  savedChar = 0;
}

int64_t PVLexer::ReadExpansionChar(void *lexer)
{
  PVLexer *lex = static_cast<PVLexer *>(lexer);
  if (lex->readPosition >= lex->expansionOutput.size())
    return 0;
  return static_cast<int8_t>(lex->expansionOutput.data()[lex->readPosition++]);
}

void PVLexer::AppendPosDirective(PVLexBuffer &b, int64_t line, int64_t column)
{
  b.append("#pos:", 5);
  b.appendInt(line);
  b.push(':');
  b.appendInt(column);
  b.push(' ');
}

void PVLexer::PlaceLiteralBraces(int64_t real_args)
{
  const size_t count = literalBraces.size() / sizeof(uint32_t);
  const char *out = expansionOutput.data();
  bool any_open = false, any_close = false;
  for (size_t i = 0; i < count; ++i)
  {
    uint32_t off;
    memcpy(&off, literalBraces.data() + i * sizeof(uint32_t), sizeof(off));
    (out[off] == '{' ? any_open : any_close) = true;
  }
  const int64_t open_index = real_args;
  const int64_t close_index = real_args + (any_open ? 1 : 0);

  rebuild.clear();
  size_t from = 0;
  for (size_t i = 0; i < count; ++i)
  {
    uint32_t off;
    memcpy(&off, literalBraces.data() + i * sizeof(uint32_t), sizeof(off));
    rebuild.append(out + from, off - from);
    rebuild.push('{');
    rebuild.appendInt(out[off] == '{' ? open_index : close_index);
    rebuild.push('}');
    from = off + 1;
  }
  rebuild.append(out + from, expansionOutput.size() - from);
  expansionOutput.swap(rebuild);

  if (any_open)
    expansionArgs.append(",\"{\"");
  if (any_close)
    expansionArgs.append(",\"}\"");
}

void PVLexer::ExpandInterpolation()
{
  if (expansionActive)
    Error("recursion in reader macro");
  if (currentChar != '"')
    Error("expected string");
  expansionActive = true;

  PVLexBuffer &out = expansionOutput;
  PVLexBuffer &args = expansionArgs;
  out.clear();
  args.clear();
  literalBraces.clear();
  out.push('"');

  const int64_t start_line = currentLine;
  int depth = 0;
  int64_t brackets = 0;
  int64_t arg_index = 0;
  bool in_dq = false, in_sq = false;
  bool escaped = false; // the current character was escaped by the backslash before it

  auto update_quotes = [&](uint8_t n) {
    if (n == '"' && !in_sq)
      in_dq = !in_dq;
    if (n == '\'' && !in_dq)
      in_sq = !in_sq;
  };

  for (;;)
  {
    const uint8_t c = currentChar;
    const bool escaping = c == '\\' && !escaped;
    if (c == 0)
      break;
    NextChar();
    if (c == '\n')
    {
      ++currentLine;
      currentColumn = 1;
    }
    const uint8_t n = currentChar;
    if (n == 0)
      break;

    if (escaping)
    {
      PVLexBuffer &b = depth == 0 ? out : args;
      if (n == '{' || n == '}')
      {
        b.popBack();
        if (depth == 0)
        {
          uint32_t off = static_cast<uint32_t>(out.size());
          literalBraces.append(reinterpret_cast<const char *>(&off), sizeof(off));
        }
      }
      b.push(static_cast<char>(n));
      escaped = true;
      continue;
    }
    escaped = false;

    if (in_dq || in_sq)
    {
      args.push(static_cast<char>(n));
      update_quotes(n);
      continue;
    }
    if (depth > 0 && c == '/' && (n == '*' || n == '/'))
      Error("comments inside interpolated string are not supported");

    if (n == '{')
    {
      if (depth == 0)
      {
        if (!args.empty())
          args.push(',');
        args.push('(');
        AppendPosDirective(args, currentLine, currentColumn - 1);
        depth = 1;
      }
      else
      {
        ++depth;
        args.push('{');
      }
    }
    else if (n == '}')
    {
      if (depth == 0)
        Error("in brace order");
      if (depth == 1)
      {
        if (brackets != 0)
          Error("in brace order");
        args.push(')');
        out.push('{');
        out.appendInt(arg_index);
        out.push('}');
        ++arg_index;
        depth = 0;
      }
      else
      {
        --depth;
        args.push('}');
      }
    }
    else if (depth > 0)
    {
      if (n == '(' || n == '[')
        ++brackets;
      else if (n == ')' || n == ']')
        --brackets;
      args.push(static_cast<char>(n));
      update_quotes(n);
    }
    else
    {
      out.push(static_cast<char>(n));
      if (n == '"')
        break;
    }
  }

  if (!args.empty())
  {
    if (!literalBraces.empty())
      PlaceLiteralBraces(arg_index);
    out.append(".subst(", 7);
    out.append(args.data(), args.size());
    out.push(')');
  }
  else if (arg_index != 0)
    Error("no params collected for string interpolation");

  AppendPosDirective(out, currentLine, currentColumn - 1);
  out.terminate();

  savedReadFunc = readFunc;
  savedUserPointer = userPointer;
  savedChar = currentChar;
  readPosition = 0;
  readFunc = &PVLexer::ReadExpansionChar;
  userPointer = this;
  // The replacement text starts where the interpolated string started; its position
  // directives carry the lines the scan crossed.
  currentLine = start_line;
}
