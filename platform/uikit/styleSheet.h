// Style sheets of a page (<style> elements and linked CSS): rules whose selectors the kit
// knows, with their declarations. Rules with other selectors and at-rules are skipped.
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
};

StyleSheet parseStyleSheet(std::string_view css);
// The declarations of a style attribute or of a rule's block.
std::vector<Declaration> parseDeclarations(std::string_view block);
}  // namespace uikit
