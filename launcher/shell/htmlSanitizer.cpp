#include "launcher/shell/htmlSanitizer.h"

#include "launcher/shell/pageBehaviours.h"
#include "platform/html/htmlDepthLimit.h"

#include <gumbo.h>
#include <strings.h>

#include <algorithm>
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
  if (name == "style")
  {
    // The page's behaviours are attached through "behavior" in a style: outside markup names
    // none (escapes and comments could hide the word).
    std::string css = lower(text);
    return css.find("behavior") == std::string::npos && css.find('\\') == std::string::npos &&
      css.find("/*") == std::string::npos;
  }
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

void write_node(std::string &out, const GumboNode *node, int depth)
{
  if (out.size() > kMaxSanitizedHtml)
    return;  // the rest is left out; what was opened is still closed
  switch (node->type)
  {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: escape_into(out, node->v.text.text, false); return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: break;
    default: return;  // comments, the document
  }
  const GumboElement &el = node->v.element;
  if (dropped_element(el.tag) || el.tag_namespace != GUMBO_NAMESPACE_HTML || depth > 512)
    return;
  std::string name = tag_name(el);
  // An unknown element whose name reads back as a known one (its written name held bytes the
  // name scan stops at) would come back as that element: it is left out like a nameless one.
  // So are the names of elements that browsers know and this parser does not.
  if (!plain_name(name) || (el.tag == GUMBO_TAG_UNKNOWN && gumbo_tag_enum(name.c_str()) != GUMBO_TAG_UNKNOWN) ||
    unwrapped_element(el.tag) || one_of(name, {"dialog", "portal", "fencedframe", "search", "selectedcontent"}))
  {
    // The element goes, its content stays.
    for (unsigned i = 0; i < el.children.length; ++i)
      write_node(out, static_cast<const GumboNode *>(el.children.data[i]), depth + 1);
    return;
  }
  out += '<';
  out += name;
  for (unsigned i = 0; i < el.attributes.length; ++i)
  {
    auto *attr = static_cast<const GumboAttribute *>(el.attributes.data[i]);
    std::string attrName = lower(attr->name ? attr->name : "");
    if (!plain_name(attrName) || !kept_attribute(name, attrName, attr->value))
      continue;
    out += ' ';
    out += attrName;
    out += "=\"";
    escape_into(out, attr->value, true);
    out += '"';
  }
  out += '>';
  if (void_element(el.tag))
    return;
  for (unsigned i = 0; i < el.children.length; ++i)
    write_node(out, static_cast<const GumboNode *>(el.children.data[i]), depth + 1);
  out += "</";
  out += name;
  out += '>';
}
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
  limits.maxFormatting = 8;
  limits.keepForeign = false;
  std::string bounded = limit_html_depth(html, limits, "div");
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput *output = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  std::string out;
  if (!output)
    return out;
  const GumboNode *root = output->root;
  if (root && root->type == GUMBO_NODE_ELEMENT)
    for (unsigned i = 0; i < root->v.element.children.length; ++i)
      write_node(out, static_cast<const GumboNode *>(root->v.element.children.data[i]), 0);
  gumbo_destroy_output(&options, output);
  return out;
}
