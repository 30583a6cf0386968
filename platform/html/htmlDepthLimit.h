// A bound on how deep HTML from any source nests, applied before the tree is built. The HTML5
// tree builder checks scopes by walking its stack of open elements, so markup nested n deep
// costs it time in n squared (100,000 nested divs take many seconds); every later walk of the
// tree costs its depth per element as well.
//
// limit_html_depth reads the markup once, follows the stack of open elements the way the tree
// builder will (closing implied elements, foreign content, tables, formatting elements that
// it reopens), and leaves out every start tag that would open an element deeper than the
// limit. The text and all other tags stay as they are, so markup within the limit reaches the
// tree builder unchanged. Wherever the tree builder's choice depends on more than this reading
// knows, it assumes the deeper outcome: the tree that results is never deeper than the limit
// and the few elements every document has (the parts of a table that the markup leaves out and
// the tree builder adds count as levels of their own).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct HtmlDepthLimits
{
  // Open elements at most, counted from the top of the document or fragment.
  size_t maxDepth = 256;
  // Formatting elements (b, i, a, ...) open at once at most: the tree builder opens all of
  // them again after each element that closed them.
  size_t maxFormatting = 32;
  // False: svg and math start tags are left out as well, so that nothing is read as SVG or
  // MathML content (for markup whose foreign content is dropped anyway; the tree builder's
  // foreign-content rules are where it has the most faults).
  bool keepForeign = true;
};

// The markup with every start tag left out that would nest deeper than the limits. For a
// fragment, `context` is the tag of the element whose content it becomes (empty for a whole
// document); the content of an element that holds only text is returned as it is.
std::string limit_html_depth(std::string_view html, const HtmlDepthLimits &limits = {}, std::string_view context = {});
