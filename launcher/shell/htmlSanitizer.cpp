#include "launcher/shell/htmlSanitizer.h"

#include <gumbo.h>
#include <strings.h>

#include <cstring>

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
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: return true;
    default: return false;
  }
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
  if (dropped_element(el.tag) || el.tag_namespace != GUMBO_NAMESPACE_HTML || depth > 256)
    return;
  std::string name = tag_name(el);
  // An unknown element whose name reads back as a known one (its written name held bytes the
  // name scan stops at) would come back as that element: it is left out like a nameless one.
  if (!plain_name(name) || (el.tag == GUMBO_TAG_UNKNOWN && gumbo_tag_enum(name.c_str()) != GUMBO_TAG_UNKNOWN))
  {
    // An element the parser could not name: its content stays.
    for (unsigned i = 0; i < el.children.length; ++i)
      write_node(out, static_cast<const GumboNode *>(el.children.data[i]), depth + 1);
    return;
  }
  out += '<';
  out += name;
  for (unsigned i = 0; i < el.attributes.length; ++i)
  {
    auto *attr = static_cast<const GumboAttribute *>(el.attributes.data[i]);
    std::string attrName = attr->name ? attr->name : "";
    if (!plain_name(attrName) || strncasecmp(attrName.c_str(), "on", 2) == 0)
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
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput *output = gumbo_parse_with_options(&options, html.data(), html.size());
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
