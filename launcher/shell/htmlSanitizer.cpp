#include "launcher/shell/htmlSanitizer.h"

#include "launcher/shell/outsideStyle.h"
#include "launcher/shell/pageBehaviours.h"
#include "platform/html/htmlDepthLimit.h"
#include "platform/uikit/uiKitApi.h"

#include <gumbo.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{
bool dropped_element(GumboTag tag)
{
  switch (tag)
  {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: return true;
    default: return false;
  }
}

// Elements that go while their content stays: forms and their controls (they submit, take
// what a user types, or press another control), image maps (their areas navigate), and the
// elements whose content is read as plain text.
bool unwrapped_element(GumboTag tag)
{
  switch (tag)
  {
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OUTPUT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: return true;
    default: return false;
  }
}

bool one_of(const std::string &name, std::initializer_list<const char *> names)
{
  return std::any_of(names.begin(), names.end(), [&](const char *n) { return name == n; });
}

std::string lower(std::string s)
{
  for (char &c : s)
    c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A URL an image may load: relative to the page, or http(s). Blanks and control characters
// that a browser drops inside a scheme do not hide one.
bool loadable_url(const std::string &value)
{
  std::string url;
  for (unsigned char c : value)
    if (c > ' ' && c != 0x7F)
      url += char(c);
  if (url.size() >= 2 && (url[0] == '/' || url[0] == '\\') && (url[1] == '/' || url[1] == '\\'))
    return false;  // another host, whatever the scheme
  size_t end = url.find_first_of(":/?#");
  if (end == std::string::npos || url[end] != ':')
    return true;
  std::string scheme = lower(url.substr(0, end));
  return scheme == "http" || scheme == "https";
}

// Whether an attribute stays on an element of that name.
bool kept_attribute(const std::string &element, const std::string &name, const char *value)
{
  if (name.size() >= 2 && name[0] == 'o' && name[1] == 'n')
    return false;  // event attributes name script functions
  if (name.find(':') != std::string::npos)
    return false;  // xlink:href, xml:base, xmlns:...
  static const std::string kit = UIKIT_OWN_ATTRIBUTE;
  if (name.compare(0, kit.size(), kit) == 0 && (name.size() == kit.size() || name[kit.size()] == '-'))
    return false;  // the UI kit's own: node ids, the view's own nodes, containers of outside content
  if (one_of(name, {"name", "form", "formaction", "formmethod", "formtarget", "formenctype", "formnovalidate", "action",
                     "method", "target", "ping", "srcdoc", "http-equiv", "xmlns", "download", "autofocus", "popover",
                     "popovertarget", "popovertargetaction", "command", "commandfor", "is", "for", "background",
                     "poster", "data", "codebase", "classid", "archive", "cite", "longdesc", "lowsrc", "dynsrc",
                     "usemap", "manifest", "srcset", "imagesrcset", "profile", "icon", "contenteditable"}))
    return false;
  std::string text = value ? value : "";
  if (name == "href")
    return element == "a" && is_openable_link(text);
  if (name == "src")
    return one_of(element, {"img", "video", "audio", "source", "track"}) && loadable_url(text);
  return true;
}

bool void_element(GumboTag tag)
{
  switch (tag)
  {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR: return true;
    default: return false;
  }
}

bool plain_name(const std::string &name)
{
  if (name.empty())
    return false;
  for (unsigned char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':'))
      return false;
  return true;
}

void escape_into(std::string &out, const char *text, bool attribute)
{
  for (const char *p = text; p && *p; ++p)
    switch (*p)
    {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute)
        {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += *p;
    }
}

std::string tag_name(const GumboElement &el)
{
  if (el.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  for (char &c : name)
    c = char(tolower(static_cast<unsigned char>(c)));
  return name;
}

bool table_part(GumboTag tag)
{
  switch (tag)
  {
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: return true;
    default: return false;
  }
}

const GumboVector &children_of(const GumboNode *node) { return node->v.element.children; }

bool element_tagged(const GumboNode *node, GumboTag tag)
{
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

// A cell's column span as browsers read it: at most 1000, and 1 for anything but a number
// above 0.
uint32_t column_span(const GumboElement &cell)
{
  const GumboAttribute *attr = gumbo_get_attribute(&cell.attributes, "colspan");
  const char *p = attr && attr->value ? attr->value : "";
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r')
    ++p;
  p += *p == '+';
  uint32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    n = std::min<uint32_t>(n * 10 + uint32_t(*p - '0'), 1000);
  return n ? n : 1;
}

// The slots of a table's grid: its rows times its widest row's columns.
size_t grid_slots(const GumboNode *table)
{
  size_t rows = 0, columns = 0;
  auto row = [&](const GumboNode *tr) {
    size_t width = 0;
    const GumboVector &cells = children_of(tr);
    for (unsigned i = 0; i < cells.length; ++i)
    {
      auto *cell = static_cast<const GumboNode *>(cells.data[i]);
      if (element_tagged(cell, GUMBO_TAG_TD) || element_tagged(cell, GUMBO_TAG_TH))
        width += column_span(cell->v.element);
    }
    ++rows;
    columns = std::max(columns, width);
  };
  const GumboVector &parts = children_of(table);
  for (unsigned i = 0; i < parts.length; ++i)
  {
    auto *part = static_cast<const GumboNode *>(parts.data[i]);
    if (element_tagged(part, GUMBO_TAG_TR))
      row(part);
    else if (element_tagged(part, GUMBO_TAG_THEAD) || element_tagged(part, GUMBO_TAG_TBODY) ||
      element_tagged(part, GUMBO_TAG_TFOOT))
      for (unsigned j = 0; j < children_of(part).length; ++j)
        if (auto *tr = static_cast<const GumboNode *>(children_of(part).data[j]); element_tagged(tr, GUMBO_TAG_TR))
          row(tr);
  }
  return rows * columns;
}

// Writes the checked markup of a tree, within what the layout may be asked for.
class Writer
{
public:
  std::string out;

  void node(const GumboNode *node) { write(node, Scope{}); }

private:
  // What the elements around a node ask of the layout.
  struct Scope
  {
    size_t depth = 0;
    size_t tables = 0;            // tables around it
    size_t sizedToContent = 0;    // tables, floats and inline blocks around it
    size_t weightFactor = 1;      // what its layout costs for each time the layout is asked
    bool inBlockTable = false;    // its nearest table is written as blocks
  };

  // What one unit of weight costs in a scope: boxes sized to their content around it, and its
  // depth (the layout looks each inherited property up through every element around).
  static size_t cost(size_t weight, const Scope &scope)
  {
    return (weight * scope.weightFactor * (kDepthWeightStep + scope.depth) + kDepthWeightStep - 1) / kDepthWeightStep;
  }

  // Takes `weight` (at the scope's cost) from what is left; false when too little is.
  bool take(size_t weight, const Scope &scope)
  {
    size_t cost = Writer::cost(weight, scope);
    if (full_ || cost > left_)
    {
      full_ = true;
      return false;
    }
    left_ -= cost;
    return true;
  }

  void text(const char *text, const Scope &scope)
  {
    size_t length = text ? std::strlen(text) : 0;
    if (full_ || length == 0)
      return;
    size_t fits = left_ * kDepthWeightStep / (scope.weightFactor * (kDepthWeightStep + scope.depth));
    if (length > fits)
    {
      // Cut at the start of a character.
      while (fits > 0 && (static_cast<unsigned char>(text[fits]) & 0xC0) == 0x80)
        --fits;
      escape_into(out, std::string(text, fits).c_str(), false);
      full_ = true;
      left_ = 0;
      return;
    }
    left_ -= std::min(left_, cost(length, scope));
    escape_into(out, text, false);
  }

  void children(const GumboNode *node, const Scope &scope)
  {
    for (unsigned i = 0; i < children_of(node).length && !full_; ++i)
      write(static_cast<const GumboNode *>(children_of(node).data[i]), scope);
  }

  void write(const GumboNode *node, const Scope &scope)
  {
    if (out.size() > kMaxSanitizedHtml)
      full_ = true;  // the rest is left out; what was opened is still closed
    if (full_)
      return;
    switch (node->type)
    {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: text(node->v.text.text, scope); return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: break;
      default: return;  // comments, the document
    }
    const GumboElement &el = node->v.element;
    if (dropped_element(el.tag) || el.tag_namespace != GUMBO_NAMESPACE_HTML || scope.depth > 512)
      return;
    Scope inner = scope;
    ++inner.depth;
    std::string name = tag_name(el);
    // An unknown element whose name reads back as a known one (its written name held bytes the
    // name scan stops at) would come back as that element: it is left out like a nameless one.
    // So are the names of elements that browsers know and this parser does not.
    if (!plain_name(name) || (el.tag == GUMBO_TAG_UNKNOWN && gumbo_tag_enum(name.c_str()) != GUMBO_TAG_UNKNOWN) ||
      unwrapped_element(el.tag) || one_of(name, {"dialog", "portal", "fencedframe", "search", "selectedcontent"}))
    {
      // The element goes, its content stays.
      children(node, inner);
      return;
    }
    if (el.tag == GUMBO_TAG_COL || el.tag == GUMBO_TAG_COLGROUP)
    {
      if (scope.inBlockTable)
        return;  // columns of a table written as blocks
    }
    else if (el.tag == GUMBO_TAG_TABLE)
    {
      // The layout lays a table's cells out several times (and the cells of a table inside a
      // cell as many times again), and makes room for every slot of its grid: a table too deep
      // or too large for what is left is written as blocks.
      size_t grid = grid_slots(node) / kGridSlotsPerWeight;
      inner.inBlockTable = scope.tables >= kMaxNestedOutsideTables || scope.sizedToContent >= kMaxSizedToContent ||
        cost(grid, scope) > left_;
      if (!inner.inBlockTable)
      {
        take(grid, scope);
        ++inner.tables;
        ++inner.sizedToContent;
        inner.weightFactor *= kSizedToContentWeightFactor;
      }
    }
    if (el.tag == GUMBO_TAG_TABLE ? inner.inBlockTable : scope.inBlockTable && table_part(el.tag))
      name = "div";
    std::string attributes;
    for (unsigned i = 0; i < el.attributes.length; ++i)
    {
      auto *attr = static_cast<const GumboAttribute *>(el.attributes.data[i]);
      std::string attrName = lower(attr->name ? attr->name : "");
      if (!plain_name(attrName) || !kept_attribute(name, attrName, attr->value))
        continue;
      std::string value = attr->value ? attr->value : "";
      if (attrName == "style")
      {
        OutsideStyle style = check_outside_style(value, inner.sizedToContent < kMaxSizedToContent);
        if (style.text.empty())
          continue;
        value = style.text;
        if (style.sizesToContent)
        {
          ++inner.sizedToContent;
          inner.weightFactor *= kSizedToContentWeightFactor;
        }
      }
      attributes += ' ';
      attributes += attrName;
      attributes += "=\"";
      escape_into(attributes, value.c_str(), true);
      attributes += '"';
    }
    if (!take(kElementWeight + attributes.size(), scope))
      return;
    out += '<';
    out += name;
    out += attributes;
    out += '>';
    if (void_element(el.tag))
      return;
    if (el.tag == GUMBO_TAG_VIDEO || el.tag == GUMBO_TAG_AUDIO)
    {
      // Only their sources: a browser shows nothing else of their content, the kit lays it out.
      for (unsigned i = 0; i < children_of(node).length; ++i)
        if (auto *c = static_cast<const GumboNode *>(children_of(node).data[i]);
            element_tagged(c, GUMBO_TAG_SOURCE) || element_tagged(c, GUMBO_TAG_TRACK))
          write(c, inner);
    }
    else
      children(node, inner);
    out += "</";
    out += name;
    out += '>';
  }

  size_t left_ = kMaxOutsideLayoutWeight;
  bool full_ = false;
};
}  // namespace

std::string sanitize_html_fragment(std::string_view html)
{
  if (html.size() > kMaxOutsideHtml)
  {
    // Cut at the start of a character.
    size_t cut = kMaxOutsideHtml;
    while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80)
      --cut;
    html = html.substr(0, cut);
  }
  // Nesting is bounded before the tree is built; SVG and MathML start tags, dropped here in any
  // case, are left out before it too.
  HtmlDepthLimits limits;
  limits.maxDepth = kMaxOutsideDepth;
  limits.maxFormatting = 8;
  limits.keepForeign = false;
  std::string bounded = limit_html_depth(html, limits, "div");
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput *output = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  if (!output)
    return {};
  Writer writer;
  const GumboNode *root = output->root;
  if (root && root->type == GUMBO_NODE_ELEMENT)
    for (unsigned i = 0; i < root->v.element.children.length; ++i)
      writer.node(static_cast<const GumboNode *>(root->v.element.children.data[i]));
  gumbo_destroy_output(&options, output);
  return std::move(writer.out);
}
