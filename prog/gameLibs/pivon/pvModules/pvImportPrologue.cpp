/*
 * Reads the import prologue of a module text with a hand-written scanner, and can later blank it
 * out. PrologueReader moves one cursor (pos) through the zero-terminated text and tracks the line
 * number and the line's start offset for columns. read() loops over blanks, comments, "#"
 * directives, import and from statements, and stops at the first other token, which it records as
 * the prologue's end. Each helper reports failure by returning false through fail.
 * blank_import_prologue reuses the recorded directive ranges and end position, and import_alias_of
 * names a module that has no alias.
 */
#include "prog/gameLibs/pivon/pvModules/pvImportPrologue.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace
{
bool is_ident_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
bool is_ident_char(char c) { return isalnum((unsigned char)c) || c == '_'; }

class PrologueReader
{
public:
  PrologueReader(const char *t, int firstLine, ImportPrologue &o) : text(t), line(firstLine), out(o) {}

  bool read()
  {
    // A leading UTF-8 byte order mark is skipped; lineStart moves with it, so the first real
    // character is still column 1.
    if ((unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB && (unsigned char)text[2] == 0xBF)
      pos = lineStart = 3;
    for (;;)
    {
      if (!skipBlanks())
        return false;
      char c = text[pos];
      if (c == '#')
      {
        if (!readDirectives())
          return false;
      }
      else if (keyword("import"))
      {
        if (!readImport())
          return false;
      }
      else if (keyword("from"))
      {
        if (!readFrom())
          return false;
      }
      else
        break;
    }
    out.endPos = pos;
    out.endLine = line;
    out.endColumn = column();
    return true;
  }

private:
  int column() const { return int(pos - lineStart) + 1; }

  // Only the first message is kept; its position is taken at the moment of failure, so it points
  // at the offending character.
  bool fail(const char *reason)
  {
    if (out.error.empty())
    {
      char buf[256];
      snprintf(buf, sizeof(buf), "line %d, col %d: %s", line, column(), reason);
      out.error = buf;
    }
    return false;
  }

  void newLine()
  {
    line++;
    lineStart = pos;
  }

  // Fails only inside an unterminated block comment; a line comment stops at its newline, which
  // the next pass counts.
  bool skipBlanks()
  {
    for (;;)
    {
      char c = text[pos];
      if (c == ' ' || c == '\t' || c == '\r')
        pos++;
      else if (c == '\n')
      {
        pos++;
        newLine();
      }
      else if (c == '/' && text[pos + 1] == '/')
      {
        while (text[pos] && text[pos] != '\n')
          pos++;
      }
      else if (c == '/' && text[pos + 1] == '*')
      {
        pos += 2;
        for (;;)
        {
          if (!text[pos])
            return fail("unexpected end of file inside comment");
          if (text[pos] == '*' && text[pos + 1] == '/')
          {
            pos += 2;
            break;
          }
          if (text[pos++] == '\n')
            newLine();
        }
      }
      else
        return true;
    }
  }

  bool keyword(const char *kw)
  {
    size_t n = strlen(kw);
    // The next character must not continue an identifier, so "importer" is not taken as "import";
    // text[pos + n] is in range because n characters matched before the terminator.
    if (strncmp(text + pos, kw, n) != 0 || is_ident_char(text[pos + n]))
      return false;
    pos += n;
    return true;
  }

  bool readDirectives()
  {
    while (text[pos] == '#')
    {
      DirectiveRange r;
      r.begin = pos++;
      // A directive name may hold letters, digits, "_", "-" and ":"; a lone "#" gives a range one
      // character long.
      while (is_ident_char(text[pos]) || text[pos] == '-' || text[pos] == ':')
        pos++;
      r.end = pos;
      out.directives.push_back(r);
      if (!skipBlanks())
        return false;
    }
    return true;
  }

  bool readIdentifier(std::string &s)
  {
    if (!is_ident_start(text[pos]))
      return fail("expected identifier");
    size_t b = pos;
    while (is_ident_char(text[pos]))
      pos++;
    s.assign(text + b, pos - b);
    return true;
  }

  // An identifier or a string.
  bool readName(std::string &s)
  {
    // Strings have no escapes: the first quote closes them, and a line break inside one is an
    // error.
    if (text[pos] != '"')
      return readIdentifier(s);
    size_t b = ++pos;
    for (;;)
    {
      char c = text[pos];
      if (!c)
        return fail("unexpected end of file inside string");
      if (c == '\n')
        return fail("end of line inside string");
      if (c == '"')
        break;
      pos++;
    }
    s.assign(text + b, pos - b);
    pos++;
    return true;
  }

  // The module name and an optional `as alias`.
  bool readModule(ImportStatement &st)
  {
    if (!skipBlanks())
      return false;
    st.line = line;
    st.column = column();
    if (!readName(st.moduleName))
      return false;
    if (!skipBlanks())
      return false;
    // Without "as", the alias comes from import_alias_of: "lib/util.nut" gives "util" and "my-mod"
    // gives "my_mod".
    if (keyword("as"))
    {
      if (!skipBlanks() || !readIdentifier(st.alias))
        return false;
    }
    else
      st.alias = import_alias_of(st.moduleName);
    return true;
  }

  bool optionalSemicolon()
  {
    if (!skipBlanks())
      return false;
    if (text[pos] == ';')
      pos++;
    return true;
  }

  bool readImport()
  {
    ImportStatement st;
    if (!readModule(st) || !optionalSemicolon())
      return false;
    out.imports.push_back(std::move(st));
    return true;
  }

  bool readFrom()
  {
    ImportStatement st;
    if (!readModule(st) || !skipBlanks())
      return false;
    // An alias of a from statement has no effect.
    st.alias = import_alias_of(st.moduleName);
    if (!keyword("import"))
      return fail("expected 'import'");
    for (;;)
    {
      if (!skipBlanks())
        return false;
      ImportField f;
      f.line = line;
      f.column = column();
      if (text[pos] == '*')
      {
        pos++;
        f.path.push_back("*");
        f.alias.assign(1, '*');
        if (!skipBlanks())
          return false;
        // An "as" after "*" is detected without being consumed and is rejected.
        if (strncmp(text + pos, "as", 2) == 0 && !is_ident_char(text[pos + 2]))
          return fail("cannot rename '*'");
      }
      else
      {
        // A dotted path such as a.b.c is collected one part at a time, with blanks allowed around
        // each dot; without "as", the alias is the last part.
        for (;;)
        {
          std::string comp;
          if (!readName(comp))
            return false;
          f.path.push_back(std::move(comp));
          if (!skipBlanks())
            return false;
          if (text[pos] != '.')
            break;
          pos++;
          if (!skipBlanks())
            return false;
        }
        if (keyword("as"))
        {
          if (!skipBlanks() || !readIdentifier(f.alias))
            return false;
          if (!skipBlanks())
            return false;
        }
        else
          f.alias = f.path.back();
      }
      st.fields.push_back(std::move(f));
      // Fields continue while a comma follows; after a comma the loop requires another name, so a
      // trailing comma fails.
      if (text[pos] != ',')
        break;
      pos++;
    }
    if (!optionalSemicolon())
      return false;
    out.imports.push_back(std::move(st));
    return true;
  }

  const char *text;
  size_t pos = 0;
  size_t lineStart = 0;
  int line;
  ImportPrologue &out;
};
} // namespace

bool parse_import_prologue(const char *text, int firstLine, ImportPrologue &out)
{
  // out is reset first so nothing from an earlier parse remains, and a null text is read as empty.
  out = ImportPrologue();
  return PrologueReader(text ? text : "", firstLine, out).read();
}

void blank_import_prologue(char *text, const ImportPrologue &prologue)
{
  // Directive ranges are recorded in increasing order, so d only moves forward, and byte i is kept
  // when it lies in the current range. Example: with "#strict" at 0..7, bytes 0 to 6 stay, and
  // every other byte up to endPos becomes a space unless it is a line break.
  size_t d = 0;
  for (size_t i = 0; i < prologue.endPos && text[i]; i++)
  {
    while (d < prologue.directives.size() && prologue.directives[d].end <= i)
      d++;
    if (d < prologue.directives.size() && i >= prologue.directives[d].begin)
      continue;
    if (text[i] != '\n' && text[i] != '\r')
      text[i] = ' ';
  }
}

std::string import_alias_of(const std::string &name)
{
  // A name of five or more characters that ends in ".nut" gives its base name up to the first dot:
  // "a/b.c.nut" gives "b". Any other name keeps its length, with each non-identifier character
  // turned into "_".
  if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".nut") == 0)
  {
    size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    return base.substr(0, base.find('.'));
  }
  std::string alias = name;
  for (char &c : alias)
    if (!is_ident_char(c))
      c = '_';
  return alias;
}
