// Style sheets of a page (<style> elements, linked and imported CSS): rules whose selectors the
// kit knows, with their declarations, the sheets it imports and the resources its declarations
// name. Rules with other selectors and other at-rules are skipped.
#pragma once

#include "platform/uikit/selector.h"

#include <string>
#include <string_view>
#include <vector>

namespace uikit
{
struct Declaration
{
  std::string name;  // lower case
  std::string value;
  bool important = false;
};

struct StyleRule
{
  SelectorList selectors;
  std::vector<Declaration> declarations;
};

struct StyleSheet
{
  std::vector<StyleRule> rules;
  // The @import references as written, in order (only those before the first rule count).
  std::vector<std::string> imports;
  // The url() references of the declarations as written, in order, each once.
  std::vector<std::string> urls;
};

StyleSheet parseStyleSheet(std::string_view css);
// The declarations of a style attribute or of a rule's block.
std::vector<Declaration> parseDeclarations(std::string_view block);
// The url() references in a declaration's value, as written (quotes and spaces taken off).
std::vector<std::string> urlsOf(std::string_view value);
}  // namespace uikit
