// HTML parsing of pages and fragments into the kit's nodes (the HTML5 tree construction of
// gumbo, so that misnested and unclosed markup ends up as a browser would build it).
#pragma once

#include "platform/uikit/element.h"

#include <string_view>
#include <vector>

namespace uikit
{
// The page's html element with everything below it; never null.
Element *parseDocument(std::string_view html);
// The top nodes of a fragment parsed as the content of an element with the given tag.
std::vector<Element *> parseFragment(std::string_view html, std::string_view contextTag);
}  // namespace uikit
