// The kit's own defaults: the display of each element when nothing on the page sets it, and
// the rest of the default look that layout uses (margins of headings and paragraphs, the sizes
// of form controls). Both cascades start from these, so they agree on every default.
#pragma once

#include <string>

namespace uikit
{
struct Element;

// The display of an element that no rule, style attribute or host setting gives one.
const char *defaultDisplay(const Element *e);
// The default style sheet of layout (every property but display, which the kit's own cascade
// gives each element).
const char *defaultLayoutSheet();
}  // namespace uikit
