// CSS selectors of the kit: type, '*', #id, .class, [a], [a=v], the descendant and child
// combinators, comma lists, and :checked / :disabled from the element's state bits.
#pragma once

#include "platform/uikit/element.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uikit
{
struct SimpleSelector
{
  enum class Kind : uint8_t
  {
    Id,
    Class,
    HasAttr,
    AttrEquals,
    Checked,
    Disabled,
  };
  Kind kind;
  std::string name;   // id, class or attribute name
  std::string value;  // attribute value
};

struct Compound
{
  std::string type;  // lower case; empty for '*' or none
  std::vector<SimpleSelector> parts;
};

struct ComplexSelector
{
  std::vector<Compound> compounds;  // left to right
  std::vector<char> combinators;    // ' ' or '>' between compounds[i] and compounds[i + 1]
  uint32_t specificity = 0;         // ids << 20 | classes << 10 | types
};

using SelectorList = std::vector<ComplexSelector>;

// Null when the text is no selector the kit knows.
std::optional<SelectorList> parseSelectorList(std::string_view text);
bool matches(const Element *e, const ComplexSelector &sel);
bool matchesAny(const Element *e, const SelectorList &list);
// The first matching element at or below `scope` (scope included when includeScope).
Element *findFirst(Element *scope, const SelectorList &list, bool includeScope);
}  // namespace uikit
