/*
 * Gives each element its default display from a fixed table of tags, and the built-in layout sheet
 * as text. computedStyle falls back to defaultDisplay when no runtime, inline or sheet rule sets
 * display. Lookup is an exact, case-sensitive comparison, scanned in table order.
 */
#include "platform/uikit/defaultStyle.h"

#include "platform/uikit/element.h"

#include <string_view>

namespace uikit
{
namespace
{
struct TagDisplay
{
  const char *tag;
  const char *display;
};

// Tags not listed here default to "block".
constexpr TagDisplay kDisplays[] = {
  {"head", "none"}, {"script", "none"}, {"style", "none"}, {"title", "none"}, {"meta", "none"}, {"link", "none"},
  {"template", "none"}, {"base", "none"}, {"noscript", "none"}, {"datalist", "none"}, {"param", "none"},
  {"span", "inline"}, {"a", "inline"}, {"b", "inline"}, {"i", "inline"}, {"em", "inline"}, {"strong", "inline"},
  {"label", "inline"}, {"small", "inline"}, {"big", "inline"}, {"code", "inline"}, {"br", "inline"}, {"sub", "inline"},
  {"sup", "inline"}, {"u", "inline"}, {"s", "inline"}, {"abbr", "inline"}, {"font", "inline"}, {"q", "inline"},
  {"cite", "inline"}, {"mark", "inline"}, {"var", "inline"}, {"kbd", "inline"}, {"samp", "inline"}, {"tt", "inline"},
  {"time", "inline"}, {"dfn", "inline"}, {"wbr", "inline"}, {"bdi", "inline"}, {"bdo", "inline"}, {"data", "inline"},
  {"img", "inline-block"}, {"input", "inline-block"}, {"button", "inline-block"}, {"select", "inline-block"},
  {"textarea", "inline-block"}, {"progress", "inline-block"}, {"meter", "inline-block"}, {"canvas", "inline-block"},
  {"video", "inline-block"}, {"svg", "inline-block"}, {"iframe", "inline-block"}, {"object", "inline-block"},
  {"embed", "inline-block"},
  {"li", "list-item"},
  {"table", "table"}, {"tr", "table-row"}, {"td", "table-cell"}, {"th", "table-cell"}, {"tbody", "table-row-group"},
  {"thead", "table-header-group"}, {"tfoot", "table-footer-group"}, {"caption", "table-caption"},
  {"col", "table-column"}, {"colgroup", "table-column-group"},
};

// Sizes are in pixels of the kit's own font metric (16-pixel text, every glyph half as wide as
// the font is high), so that a page lays out the same on every machine.
const char kLayoutSheet[] = R"CSS(
html { font-size: 16px; line-height: normal }
body { margin: 8px }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold }
h4 { margin: 1.33em 0; font-weight: bold }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold }
p, dl, pre { margin: 1em 0 }
ul, ol { margin: 1em 0; padding-left: 40px }
blockquote, figure { margin: 1em 40px }
dd { margin-left: 40px }
hr { margin: 8px 0; border: 1px solid }
b, strong, th { font-weight: bold }
i, em, cite, var { font-style: italic }
pre { white-space: pre }
small, sub, sup { font-size: 0.83em }
td, th { padding: 1px }
button { padding: 1px 6px; border: 2px solid }
input, textarea, select { border: 2px solid }
input { width: 160px; height: 20px }
input[type=checkbox], input[type=radio] { width: 13px; height: 13px; margin: 3px; border: 0 }
textarea { width: 160px; height: 40px }
select { height: 20px; padding: 0 4px; overflow: hidden }
progress, meter { width: 160px; height: 16px }
)CSS";
}  // namespace

const char *defaultDisplay(const Element *e)
{
  const std::string &tag = e->tag;
  // An input whose type is "hidden", in any case, is "none". Otherwise "li" gives "list-item" and
  // "div" gives "block".
  if (tag == "input")
  {
    const std::string *type = e->attr("type");
    if (type && equalsNoCase(*type, "hidden"))
      return "none";
  }
  for (const TagDisplay &d : kDisplays)
    if (tag == d.tag)
      return d.display;
  return "block";
}

// The sheet is a static array, so the pointer stays valid for the life of the program.
const char *defaultLayoutSheet() { return kLayoutSheet; }
}  // namespace uikit
