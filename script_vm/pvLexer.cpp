/*
 * Turns a byte stream from the read function into tokens. ReadToken records the token's line, and
 * ReadTokenBody skips blanks and comments, then dispatches on the current character, either to
 * operator handling or to a reader for identifiers, numbers, strings or directives; after that the
 * current and previous token codes shift. Every reader expects currentChar to hold the token's
 * first character and leaves it on the first character after the token, and NextChar is the only
 * way input advances. The text readers share tokenBuffer, and stringValue points into it until the
 * next token. Identifiers are matched against a compile-time keyword hash table, using a hash
 * built while the word is read.
 */
#include "script_vm/pvLexer.h"

#include <cctype>
#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "script_vm/pvCompileError.h"
#include "script_vm/pvNarrowFloat.h"
#include "script_vm/pvSharedState.h"

namespace
{
// One keyword's spelling and the token code that lexing it yields; KeywordText searches the same
// list in the other direction.
struct Keyword
{
  const char *text;
  int64_t token;
};

// The language's keywords, in the order the keyword table receives them.
constexpr Keyword KEYWORDS[] = {
  {"while", TK_WHILE}, {"do", TK_DO}, {"if", TK_IF}, {"else", TK_ELSE}, {"break", TK_BREAK},
  {"continue", TK_CONTINUE}, {"return", TK_RETURN}, {"null", TK_NULL}, {"function", TK_FUNCTION},
  {"local", TK_LOCAL}, {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"in", TK_IN},
  {"typeof", TK_TYPEOF}, {"base", TK_BASE}, {"delete", TK_DELETE}, {"try", TK_TRY},
  {"catch", TK_CATCH}, {"throw", TK_THROW}, {"clone", TK_CLONE}, {"yield", TK_YIELD},
  {"resume", TK_RESUME}, {"switch", TK_SWITCH}, {"case", TK_CASE}, {"default", TK_DEFAULT},
  {"this", TK_THIS}, {"class", TK_CLASS}, {"extends", TK_EXTENDS}, {"constructor", TK_CONSTRUCTOR},
  {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
  {"enum", TK_ENUM}, {"const", TK_CONST}, {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__},
  {"rawcall", TK_RAWCALL}, {"global", TK_GLOBAL}, {"not", TK_NOT},
};
constexpr size_t KEYWORD_COUNT = sizeof(KEYWORDS) / sizeof(KEYWORDS[0]);
// The length of "constructor", the longest keyword; longer identifiers skip the table lookup.
constexpr size_t LONGEST_KEYWORD = 11;

// Exact text-to-code map of the keywords: open addressing over a hash of the whole word, so
// recognising a word costs one hash (computed while the word is read) and one compare.
constexpr uint32_t KEYWORD_SLOTS = 128;

// Mixes one byte into the running hash. ReadIdentifier and the table build must use the same seed
// and step, or a word would hash to a slot its keyword was never stored from.
constexpr uint32_t hash_step(uint32_t h, uint8_t c) { return (h ^ c) * 16777619u; }
constexpr uint32_t HASH_SEED = 2166136261u;

// Built entirely at compile time. A slot holds an index into KEYWORDS, or -1 when empty. The slot
// count must stay a power of two for the masking and above the keyword count, so every probe
// sequence reaches an empty slot and find always ends.
struct KeywordMap
{
  int8_t slot[KEYWORD_SLOTS];

  constexpr KeywordMap() : slot()
  {
    for (uint32_t i = 0; i < KEYWORD_SLOTS; ++i)
      slot[i] = -1;
    for (size_t k = 0; k < KEYWORD_COUNT; ++k)
    {
      uint32_t h = HASH_SEED;
      for (const char *p = KEYWORDS[k].text; *p; ++p)
        h = hash_step(h, static_cast<uint8_t>(*p));
      // A taken slot moves the keyword to the next one, wrapping from the last slot to slot 0.
      uint32_t i = h & (KEYWORD_SLOTS - 1);
      while (slot[i] >= 0)
        i = (i + 1) & (KEYWORD_SLOTS - 1);
      slot[i] = static_cast<int8_t>(k);
    }
  }

  // h must be the hash of exactly the n bytes at s, so probing follows the path the build took; an
  // empty slot means no keyword has this text. The length is compared before the bytes, so a
  // keyword that is a prefix of the word ("in" in "int") does not match.
  int64_t find(const char *s, size_t n, uint32_t h) const
  {
    for (uint32_t i = h & (KEYWORD_SLOTS - 1);; i = (i + 1) & (KEYWORD_SLOTS - 1))
    {
      int k = slot[i];
      if (k < 0)
        return TK_IDENTIFIER;
      const char *t = KEYWORDS[k].text;
      if (strlen(t) == n && memcmp(t, s, n) == 0)
        return KEYWORDS[k].token;
    }
  }
};
constexpr KeywordMap KEYWORD_MAP;

// The ctype functions receive the byte as an unsigned value, which keeps bytes above 127 out of
// the negative range those functions do not accept.
inline bool is_digit(uint8_t c) { return isdigit(c) != 0; }
inline bool is_xdigit(uint8_t c) { return isxdigit(c) != 0; }
inline bool is_alpha(uint8_t c) { return isalpha(c) != 0; }
inline bool is_alnum(uint8_t c) { return isalnum(c) != 0; }

// Precondition: c is a hex digit. Example: 'B' lowers to 'b', giving 'b' - 'a' + 10 = 11.
inline uint32_t hex_value(uint8_t c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  return static_cast<uint32_t>(tolower(c) - 'a' + 10);
}

// Float literals are read with '.' as the decimal point whatever the process locale says.
locale_t c_numeric_locale()
{
  // Created on the first float literal and then reused for the rest of the process.
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

PVAllocContext *alloc_context_of(PVSharedState *ss) { return ss ? ss->_alloc_ctx : nullptr; }

} // namespace

PVLexer::PVLexer(PVSharedState *ss) :
  sharedState(ss),
  tokenBuffer(alloc_context_of(ss)),
  expansionOutput(alloc_context_of(ss)),
  expansionArgs(alloc_context_of(ss)),
  literalBraces(alloc_context_of(ss)),
  rebuild(alloc_context_of(ss))
{}

// Resets all per-source state, so one lexer object can lex another source. It then reads the first
// character, because every reader assumes currentChar already holds the next unread byte.
void PVLexer::Init(PVSharedState *ss, PVLEXREADFUNC rf, void *up, PVLEXERRORFUNC efunc, void *ectx)
{
  sharedState = ss;
  readFunc = rf;
  userPointer = up;
  errorFunc = efunc;
  errorContext = ectx;
  expansionActive = false;
  savedReadFunc = nullptr;
  savedUserPointer = nullptr;
  savedChar = 0;
  readPosition = 0;
  currentToken = 0;
  previousToken = -1;
  currentLine = 1;
  tokenLine = 1;
  currentColumn = 0;
  reachedEnd = false;
  stringValue = "";
  stringLength = 0;
  FirstChar();
}

void PVLexer::FirstChar()
{
  NextChar();
  --currentColumn;
}

void PVLexer::Error(const char *message)
{
  if (errorFunc)
    errorFunc(errorContext, message);
  // The error function is not meant to return; if it does, lexing still stops here.
  throw PVCompileError(message);
}

// A linear scan of KEYWORDS; operator codes and any other non-keyword code give null.
const char *PVLexer::KeywordText(int64_t token)
{
  for (const Keyword &k : KEYWORDS)
    if (k.token == token)
      return k.text;
  return nullptr;
}

// The length is taken before the terminator is added, so it counts only content bytes, including
// zero bytes from a \0 escape. stringValue points into the buffer and goes stale once the buffer
// is cleared or grows.
void PVLexer::SetStringValue(PVLexBuffer &b)
{
  stringLength = b.size();
  b.terminate();
  stringValue = b.data();
}

// tokenLine is taken before blanks are skipped, so it is the line where the previous token ended.
// The codes shift only after the body returns, and a newline skipped in between has already moved
// TK_NEWLINE into currentToken. So after "a\nb", reading b leaves previousToken = TK_NEWLINE.
int64_t PVLexer::ReadToken()
{
  tokenLine = currentLine;
  int64_t t = ReadTokenBody();
  previousToken = currentToken;
  currentToken = t;
  return t;
}

int64_t PVLexer::ReadTokenBody()
{
  for (;;)
  {
    switch (currentChar)
    {
      // No read happens here, so currentChar stays 0 and every later call also returns TK_EOF.
      case 0: return TK_EOF;
      case ' ':
      case '\t':
      case '\r': NextChar(); continue;
      // The column is set after NextChar has counted the next character, which makes the first
      // character of the new line column 1.
      case '\n':
        ++currentLine;
        previousToken = currentToken;
        currentToken = TK_NEWLINE;
        NextChar();
        currentColumn = 1;
        continue;
      case '/':
        NextChar();
        if (currentChar == '*')
        {
          SkipBlockComment();
          continue;
        }
        if (currentChar == '/')
        {
          // A line comment stops on the newline without consuming it, so the newline case still
          // counts the line.
          do
            NextChar();
          while (currentChar != '\n' && currentChar != 0);
          continue;
        }
        if (currentChar == '=')
        {
          NextChar();
          return TK_DIVEQ;
        }
        return '/';
      case '#':
        NextChar();
        return ReadDirectiveText();
      // Only the '$' is consumed; the string after it is read as a separate token.
      case '$': NextChar(); return TK_READER_MACRO;
      case '"':
      case '\'':
      {
        // A negative result means the input ended right after the opening quote.
        int64_t t = ReadStringLiteral(currentChar, false);
        if (t < 0)
          Error("error parsing the string");
        return t;
      }
      // @"..." is a verbatim string, @@ introduces a docstring whose text is left in stringValue,
      // and a lone @ is its own token.
      case '@':
        NextChar();
        if (currentChar == '"')
        {
          int64_t t = ReadStringLiteral('"', true);
          if (t < 0)
            Error("error parsing the string");
          return t;
        }
        if (currentChar == '@')
        {
          NextChar();
          if (ReadStringLiteral('"', true) != TK_STRING_LITERAL)
            Error("error parsing docstring");
          return TK_DOCSTRING;
        }
        return '@';
      case '!':
        NextChar();
        if (currentChar != '=')
          return '!';
        NextChar();
        return TK_NE;
      case '%':
        NextChar();
        if (currentChar != '=')
          return '%';
        NextChar();
        return TK_MODEQ;
      case '&':
        NextChar();
        if (currentChar != '&')
          return '&';
        NextChar();
        return TK_AND;
      case '*':
        NextChar();
        if (currentChar != '=')
          return '*';
        NextChar();
        return TK_MULEQ;
      case '+':
        NextChar();
        if (currentChar == '+')
        {
          NextChar();
          return TK_PLUSPLUS;
        }
        if (currentChar == '=')
        {
          NextChar();
          return TK_PLUSEQ;
        }
        return '+';
      case '-':
        NextChar();
        if (currentChar == '-')
        {
          NextChar();
          return TK_MINUSMINUS;
        }
        if (currentChar == '=')
        {
          NextChar();
          return TK_MINUSEQ;
        }
        return '-';
      // Three dots make TK_VARPARAMS. Two dots followed by anything other than '.' are an error.
      case '.':
        NextChar();
        if (currentChar != '.')
          return '.';
        NextChar();
        if (currentChar != '.')
          Error("invalid token '..'");
        NextChar();
        return TK_VARPARAMS;
      case ':':
        NextChar();
        if (currentChar != ':')
          return ':';
        NextChar();
        return TK_DOUBLE_COLON;
      // Longest match: "<=>" is checked inside the "<=" branch, so "<=" followed by anything other
      // than '>' is TK_LE.
      case '<':
        NextChar();
        if (currentChar == '-')
        {
          NextChar();
          return TK_NEWSLOT;
        }
        if (currentChar == '<')
        {
          NextChar();
          return TK_SHIFTL;
        }
        if (currentChar == '=')
        {
          NextChar();
          if (currentChar == '>')
          {
            NextChar();
            return TK_3WAYSCMP;
          }
          return TK_LE;
        }
        return '<';
      case '=':
        NextChar();
        if (currentChar != '=')
          return '=';
        NextChar();
        return TK_EQ;
      case '>':
        NextChar();
        if (currentChar == '>')
        {
          NextChar();
          if (currentChar == '>')
          {
            NextChar();
            return TK_USHIFTR;
          }
          return TK_SHIFTR;
        }
        if (currentChar == '=')
        {
          NextChar();
          return TK_GE;
        }
        return '>';
      case '?':
        NextChar();
        switch (currentChar)
        {
          case '(': NextChar(); return TK_NULLCALL;
          case '.': NextChar(); return TK_NULLGETSTR;
          case '?': NextChar(); return TK_NULLCOALESCE;
          case '[': NextChar(); return TK_NULLGETOBJ;
          default: return '?';
        }
      case '|':
        NextChar();
        if (currentChar != '|')
          return '|';
        NextChar();
        return TK_OR;
      // Single-character tokens whose code is the character itself.
      case '(':
      case ')':
      case ',':
      case ';':
      case '[':
      case ']':
      case '^':
      case '{':
      case '}':
      case '~':
      {
        int64_t t = currentChar;
        NextChar();
        return t;
      }
      // A byte that starts no number or word and is not a control character becomes a token whose
      // code is the byte itself.
      default:
      {
        uint8_t c = currentChar;
        if (is_digit(c))
          return ReadNumberLiteral();
        if (is_alpha(c) || c == '_')
          return ReadIdentifier();
        if (iscntrl(c))
          Error("unexpected character(control)");
        NextChar();
        return c;
      }
    }
  }
}

void PVLexer::SkipBlockComment()
{
  NextChar(); // past the '*'
  for (;;)
  {
    switch (currentChar)
    {
      case '*':
        NextChar();
        if (currentChar == '/')
        {
          NextChar();
          return;
        }
        continue;
      case '\n':
        ++currentLine;
        NextChar();
        continue;
      // Error never returns, so this case cannot fall through into default.
      case 0: Error("missing \"*/\" in comment");
      default: NextChar();
    }
  }
}

// Called with currentChar on the character after '#'. That first character is taken whatever it
// is, and only the end of input is refused. The rest must be letters, digits, '-', ':' or '_'.
// stringValue receives the word without the '#'.
int64_t PVLexer::ReadDirectiveText()
{
  tokenBuffer.clear();
  if (currentChar == 0)
    Error("error parsing directive");
  tokenBuffer.push(static_cast<char>(currentChar));
  NextChar();
  while (is_alnum(currentChar) || currentChar == '-' || currentChar == ':' || currentChar == '_')
  {
    tokenBuffer.push(static_cast<char>(currentChar));
    NextChar();
  }
  SetStringValue(tokenBuffer);
  return TK_DIRECTIVE;
}

// Entered on a letter or '_'. The hash is built byte by byte as the word is copied, so the keyword
// lookup needs no second pass over the text.
int64_t PVLexer::ReadIdentifier()
{
  tokenBuffer.clear();
  uint32_t h = HASH_SEED;
  do
  {
    tokenBuffer.push(static_cast<char>(currentChar));
    h = hash_step(h, currentChar);
    NextChar();
  } while (is_alnum(currentChar) || currentChar == '_');
  SetStringValue(tokenBuffer);
  // A word longer than every keyword cannot match, so the table is not probed.
  if (stringLength > LONGEST_KEYWORD)
    return TK_IDENTIFIER;
  return KEYWORD_MAP.find(stringValue, stringLength, h);
}

// Reads one of three forms: 0x hex, a leading 0 followed by an octal digit, and decimal, which
// becomes a float when a '.' or an exponent appears. Examples: "0x1F" gives 31, "017" gives 15,
// and "0" alone takes the decimal path and gives 0.
int64_t PVLexer::ReadNumberLiteral()
{
  tokenBuffer.clear();
  uint8_t first = currentChar;
  NextChar();
  uint64_t value = 0;
  if (first == '0' && (currentChar == 'x' || currentChar == 'X'))
  {
    NextChar();
    size_t digits = 0;
    while (is_xdigit(currentChar))
    {
      value = value * 16 + hex_value(currentChar);
      ++digits;
      NextChar();
    }
    // The digits are counted while they are consumed, so the whole run is skipped before the
    // error. Sixteen hex digits fill the 64 bits exactly.
    if (digits > 16)
      Error("too many digits for an Hex number");
    integerValue = static_cast<int64_t>(value);
    return TK_INTEGER;
  }
  if (first == '0' && currentChar >= '0' && currentChar <= '7')
  {
    while (currentChar >= '0' && currentChar <= '7')
    {
      value = value * 8 + (currentChar - '0');
      NextChar();
    }
    // An 8 or 9 right after octal digits, as in "018", is rejected instead of ending the number.
    if (is_digit(currentChar))
      Error("invalid octal number");
    integerValue = static_cast<int64_t>(value);
    return TK_INTEGER;
  }

  // Decimal path: the text is collected for strtod_l while value builds the integer alongside it.
  // value is used only if no '.' or exponent turns up.
  bool is_float = false;
  tokenBuffer.push(static_cast<char>(first));
  value = first - '0';
  for (;;)
  {
    uint8_t c = currentChar;
    if (c == '.')
    {
      is_float = true;
      tokenBuffer.push('.');
      NextChar();
    }
    else if (c == 'e' || c == 'E')
    {
      is_float = true;
      tokenBuffer.push(static_cast<char>(c));
      NextChar();
      if (currentChar == '+' || currentChar == '-')
      {
        tokenBuffer.push(static_cast<char>(currentChar));
        NextChar();
      }
      // At least one digit must follow e, E or its sign. "1e" and "1e+" are errors, while "1e5"
      // reads as a float.
      if (!is_digit(currentChar))
        Error("exponent expected");
    }
    else if (is_digit(c))
    {
      tokenBuffer.push(static_cast<char>(c));
      value = value * 10 + (c - '0');
      NextChar();
    }
    else
      break;
  }
  if (is_float)
  {
    tokenBuffer.terminate();
    // The text is parsed as a double in the C numeric locale, then pv_narrow_to_float turns it
    // into the single-precision floatValue.
    floatValue = pv_narrow_to_float(strtod_l(tokenBuffer.data(), nullptr, c_numeric_locale()));
    return TK_FLOAT;
  }
  integerValue = static_cast<int64_t>(value);
  return TK_INTEGER;
}

// Entered with currentChar on the escape letter (x, u or U), which the first read skips. At least
// one hex digit is required, and at most max_digits are read, stopping early at a non-hex
// character. currentChar is left on the character after the digits. Example: "\x41" gives 65.
uint32_t PVLexer::ReadHexDigits(int max_digits)
{
  NextChar();
  if (!is_xdigit(currentChar))
    Error("hexadecimal number expected");
  uint32_t v = 0;
  for (int n = 0; n < max_digits && is_xdigit(currentChar); ++n)
  {
    v = v * 16 + hex_value(currentChar);
    NextChar();
  }
  return v;
}

// Writes the code point into tokenBuffer as UTF-8. Example: 0xE9 gives the bytes 0xC3 0xA9. Values
// above 0x10FFFF append nothing.
void PVLexer::AppendUtf8(uint32_t cp)
{
  PVLexBuffer &b = tokenBuffer;
  if (cp < 0x80)
    b.push(static_cast<char>(cp));
  else if (cp < 0x800)
  {
    b.push(static_cast<char>(0xC0 | (cp >> 6)));
    b.push(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  else if (cp < 0x10000)
  {
    b.push(static_cast<char>(0xE0 | (cp >> 12)));
    b.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    b.push(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  else if (cp <= 0x10FFFF)
  {
    b.push(static_cast<char>(0xF0 | (cp >> 18)));
    b.push(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    b.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    b.push(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Entered with currentChar on the opening delimiter. Double-quoted text goes to stringValue; a
// single-quoted constant must hold exactly one byte and becomes an integer. Verbatim mode, called
// only with '"', keeps backslashes and reads a doubled quote as one: @"a""b" gives a"b.
int64_t PVLexer::ReadStringLiteral(int delimiter, bool verbatim)
{
  tokenBuffer.clear();
  NextChar();
  if (currentChar == 0)
    return -1;
  for (;;)
  {
    uint8_t c = currentChar;
    if (c == delimiter)
    {
      NextChar();
      if (verbatim && currentChar == '"')
      {
        tokenBuffer.push('"');
        NextChar();
        continue;
      }
      break;
    }
    switch (c)
    {
      case '\n':
        if (!verbatim)
          Error("newline in a constant");
        tokenBuffer.push('\n');
        NextChar();
        ++currentLine;
        break;
      case '\\':
        if (verbatim)
        {
          tokenBuffer.push('\\');
          NextChar();
          break;
        }
        NextChar();
        switch (currentChar)
        {
          case '"':
          case '\'':
          case '\\': tokenBuffer.push(static_cast<char>(currentChar)); break;
          case '0': tokenBuffer.push(0); break;
          case 'a': tokenBuffer.push(7); break;
          case 'b': tokenBuffer.push(8); break;
          case 'f': tokenBuffer.push(12); break;
          case 'n': tokenBuffer.push(10); break;
          case 'r': tokenBuffer.push(13); break;
          case 't': tokenBuffer.push(9); break;
          case 'v': tokenBuffer.push(11); break;
          // continue skips the NextChar after the switch, because ReadHexDigits has already left
          // currentChar on the first character after the digits.
          case 'x': tokenBuffer.push(static_cast<char>(ReadHexDigits(2))); continue;
          case 'u': AppendUtf8(ReadHexDigits(4)); continue;
          case 'U': AppendUtf8(ReadHexDigits(8)); continue;
          default: Error("unrecognised escaper char");
        }
        NextChar();
        break;
      case 0: Error("unfinished string");
      default:
        tokenBuffer.push(static_cast<char>(c));
        NextChar();
    }
  }
  // A double-quoted string keeps its zero bytes, so its length must come from StringLength.
  if (delimiter == '"')
  {
    SetStringValue(tokenBuffer);
    return TK_STRING_LITERAL;
  }
  if (tokenBuffer.empty())
    Error("empty constant");
  if (tokenBuffer.size() > 1)
    Error("constant too long");
  // The byte is sign-extended: '\xFF' gives -1 and 'A' gives 65.
  integerValue = static_cast<int8_t>(tokenBuffer.data()[0]);
  return TK_INTEGER;
}
