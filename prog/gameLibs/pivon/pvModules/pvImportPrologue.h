// The import prologue of a script module: the compiler directives and import statements at the
// head of its text.
//
//   #strict
//   import "lib/util.nut"            // binds util
//   import math as m                 // binds m
//   from "a.nut" import x, y as z    // binds x and z
//   from "b.nut" import *            // binds every slot of b's exports
//
// parse_import_prologue records the statements, where each directive stands and where the
// prologue ends; blank_import_prologue then turns the prologue into spaces (line breaks and
// directives kept), so the compiler sees every later line and column unchanged.
// Lines count from 0 for the first line of the text; a column is the offset in its line + 1.
#pragma once

#include <string>
#include <vector>

struct ImportField
{
  std::vector<std::string> path; // the one component "*" for "all"
  std::string alias;
  int line = 0;
  int column = 0;
};

struct ImportStatement
{
  std::string moduleName;
  std::string alias;
  std::vector<ImportField> fields; // empty for `import name [as alias]`
  int line = 0;
  int column = 0;
};

struct DirectiveRange
{
  size_t begin = 0; // the "#"
  size_t end = 0;   // just after the directive's name
};

struct ImportPrologue
{
  std::vector<ImportStatement> imports;
  std::vector<DirectiveRange> directives;
  size_t endPos = 0; // the first character after the prologue
  int endLine = 0;
  int endColumn = 1;
  // "line %d, col %d: %s" of the first syntax error; empty when the prologue was read.
  std::string error;
};

// Reads the prologue of the zero-terminated text; firstLine is the number of its first line.
// False (with out.error set) at the first syntax error.
bool parse_import_prologue(const char *text, int firstLine, ImportPrologue &out);
// Spaces over every byte before the prologue's end that is no line break and lies in no
// directive range.
void blank_import_prologue(char *text, const ImportPrologue &prologue);
// The alias of a module name: the base name of a "*.nut" path, else the name with every
// character that is not a letter, digit or "_" replaced by "_".
std::string import_alias_of(const std::string &moduleName);
