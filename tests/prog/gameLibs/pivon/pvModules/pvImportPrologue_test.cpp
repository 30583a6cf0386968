/*
 * Tests the parser for the import statements at the top of a script, and the blanking that hides
 * them afterwards. describe flattens each statement into module=alias@line:column followed by its
 * fields, so a single string comparison covers names, aliases and positions. In these expectations
 * lines count from 0 and columns from 1.
 */
#include "prog/gameLibs/pivon/pvModules/pvImportPrologue.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Field paths are joined with dots, so the path p, q, r prints as p.q.r.
std::string describe(const ImportPrologue &p)
{
  std::string s;
  for (const ImportStatement &st : p.imports)
  {
    s += st.moduleName + "=" + st.alias + "@" + std::to_string(st.line) + ":" + std::to_string(st.column);
    for (const ImportField &f : st.fields)
    {
      s += " [";
      for (size_t i = 0; i < f.path.size(); i++)
        s += (i ? "." : "") + f.path[i];
      s += "=" + f.alias + "@" + std::to_string(f.line) + ":" + std::to_string(f.column) + "]";
    }
    s += ";";
  }
  return s;
}

TEST(ImportPrologue, StatementsAliasesAndPositions)
{
  struct Case
  {
    const char *text;
    const char *imports;
  } cases[] = {
    {"import \"lib/util.nut\"\nlet x = 1", "lib/util.nut=util@0:8;"},
    {"import \"orvek.localize\"", "orvek.localize=orvek_localize@0:8;"},
    {"import math as m;", "math=m@0:8;"},
    {"from \"a.nut\" import x, y as z", "a.nut=a@0:6 [x=x@0:21] [y=z@0:24];"},
    {"from \"a.nut\" as q import *", "a.nut=a@0:6 [*=*@0:26];"},
    {"\xEF\xBB\xBF// c\n/* a\nb */ from m import p.q.r", "m=m@2:11 [p.q.r=r@2:20];"},
    {"let a = 1\nimport x", ""},
    {"import \"dir\\\\b.x.nut\"", "dir\\\\b.x.nut=b@0:8;"},
  };
  for (const Case &c : cases)
  {
    ImportPrologue p;
    EXPECT_TRUE(parse_import_prologue(c.text, 0, p)) << c.text << ": " << p.error;
    EXPECT_EQ(describe(p), c.imports) << c.text;
  }
}

TEST(ImportPrologue, SyntaxErrorsNameLineAndColumn)
{
  const char *cases[][2] = {
    {"from \"a.nut\" import * as q", "line 0, col 23: cannot rename '*'"},
    {"from \"a.nut\" x", "line 0, col 14: expected 'import'"},
    {"import \"a\nb\"", "line 0, col 10: end of line inside string"},
    {"\n\nimport \"abc", "line 2, col 12: unexpected end of file inside string"},
    {"import x\n/* never closed", "line 1, col 16: unexpected end of file inside comment"},
    {"import 5", "line 0, col 8: expected identifier"},
    {"import x as \"s\"", "line 0, col 13: expected identifier"},
    {"from a import x,", "line 0, col 17: expected identifier"},
  };
  // Columns point at the offending character. In "import \"a\nb\"" the line break is the tenth
  // character, so the error names column 10.
  for (auto &c : cases)
  {
    ImportPrologue p;
    EXPECT_FALSE(parse_import_prologue(c[0], 0, p)) << c[0];
    EXPECT_EQ(p.error, c[1]) << c[0];
  }
}

TEST(ImportPrologue, BlankingKeepsDirectivesLineBreaksAndTheRest)
{
  std::string text = "#strict #no-plus-concat\r\n// note\nimport a\nfrom \"b.nut\" import c\n  let x = import_me\nimport z";
  ImportPrologue p;
  ASSERT_TRUE(parse_import_prologue(text.c_str(), 0, p));
  EXPECT_EQ(p.directives.size(), 2u);
  EXPECT_EQ(p.imports.size(), 2u);
  EXPECT_EQ(p.endLine, 4);
  EXPECT_EQ(p.endColumn, 3);
  // Blanking turns the comment and the import text into spaces of the same length and keeps the
  // directives and line breaks, \r\n included. Positions in the remaining code therefore do not
  // move.
  blank_import_prologue(text.data(), p);
  EXPECT_EQ(text, "#strict #no-plus-concat\r\n       \n        \n                     \n  let x = import_me\nimport z");
}
} // namespace
