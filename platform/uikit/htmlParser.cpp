/*
 * Runs gumbo's HTML5 parser and copies its tree into the kit's nodes. convertNode makes one node
 * for each element, template, text, whitespace or CDATA node, lower-casing names and setting the
 * checked and disabled state bits from attributes. convertChildren attaches converted children
 * below an existing node using an explicit stack. parseDocument copies the html element's
 * attributes onto a fresh root and places its children below it; parseFragment parses in an
 * element context and returns the top nodes with no parent. Input is depth-limited before parsing,
 * and gumbo's output is freed before either function returns.
 */
#include "platform/uikit/htmlParser.h"

#include "platform/html/htmlDepthLimit.h"

#include <gumbo.h>

#include <utility>

namespace uikit
{
namespace
{
std::string tagName(const GumboElement &el)
{
  // Known tags use gumbo's normalised name; unknown ones take their name from the source text,
  // lower-cased, or an empty name when gumbo gives no text.
  if (el.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return asciiLower(std::string_view(piece.data ? piece.data : "", piece.data ? piece.length : 0));
}

Element *convertNode(const GumboNode *node)
{
  switch (node->type)
  {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
    {
      Element *e = newElement(tagName(node->v.element));
      const GumboVector &attrs = node->v.element.attributes;
      e->attrs.reserve(attrs.length);
      for (unsigned i = 0; i < attrs.length; ++i)
      {
        auto *a = static_cast<const GumboAttribute *>(attrs.data[i]);
        // The lookup ignores ASCII case, so "ID" after "id" counts as a repeat.
        if (!e->attr(a->name))  // the first of repeated attributes wins
          e->attrs.emplace_back(asciiLower(a->name), a->value);
      }
      // Presence alone sets the state: checked="false" still checks the element.
      if (e->attr("checked"))
        e->state |= UIKIT_STATE_CHECKED;
      if (e->attr("disabled"))
        e->state |= UIKIT_STATE_DISABLED;
      return e;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return newText(node->v.text.text);
    default:
      return nullptr;  // comments and the document node carry nothing the page shows
  }
}

// Converts the children of `from` below `to`, walking with an explicit stack.
void convertChildren(const GumboNode *from, Element *to)
{
  std::vector<std::pair<const GumboNode *, Element *>> pending{{from, to}};
  while (!pending.empty())
  {
    // The stack order changes only which subtree is converted first; each node's children are
    // still attached in source order.
    auto [src, dst] = pending.back();
    pending.pop_back();
    const GumboVector &kids = src->v.element.children;
    dst->children.reserve(kids.length);
    for (unsigned i = 0; i < kids.length; ++i)
    {
      auto *kid = static_cast<const GumboNode *>(kids.data[i]);
      Element *e = convertNode(kid);
      if (!e)
        continue;
      e->parent = dst;
      // The position counts only converted nodes, since comments are skipped. insertChild is
      // bypassed, so new nodes get no window and nothing is marked dirty.
      e->indexInParent = dst->children.size();
      dst->children.push_back(e);
      if (e->isElement())
        pending.emplace_back(kid, e);
    }
  }
}

GumboOptions parserOptions()
{
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the page's mistakes are not reported; keep no list of them
  return options;
}
}  // namespace

Element *parseDocument(std::string_view html)
{
  GumboOptions options = parserOptions();
  // Nesting past the bound is cut before gumbo builds the tree (its cost and that of every
  // later walk grow with the depth).
  std::string bounded = limit_html_depth(html);
  GumboOutput *out = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  // Made even when parsing fails, so the result is never null; it then has no attributes and no
  // children.
  Element *root = newElement("html");
  if (out && out->root && out->root->type == GUMBO_NODE_ELEMENT)
  {
    // The converted html element is only a source of attributes; it has no children yet, so
    // destroyTree frees just that node.
    Element *converted = convertNode(out->root);
    root->attrs = std::move(converted->attrs);
    destroyTree(converted);
    convertChildren(out->root, root);
  }
  if (out)
    gumbo_destroy_output(&options, out);
  return root;
}

std::vector<Element *> parseFragment(std::string_view html, std::string_view contextTag)
{
  GumboOptions options = parserOptions();
  std::string context(contextTag);
  GumboTag tag = gumbo_tag_enum(context.c_str());
  // An unknown tag, gumbo's sentinel or html falls back to div as the context.
  if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_LAST || tag == GUMBO_TAG_HTML)
    tag = GUMBO_TAG_DIV;
  options.fragment_context = tag;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  std::string bounded = limit_html_depth(html, {}, gumbo_normalized_tagname(tag));
  GumboOutput *out = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  std::vector<Element *> nodes;
  if (out && out->root)
  {
    // A temporary div collects the nodes; they are moved out and unlinked before it is destroyed,
    // so destroyTree frees only the div. The returned nodes have no parent and no references, and
    // ownership passes to the caller.
    Element *holder = newElement("div");
    convertChildren(out->root, holder);
    nodes = holder->children;
    holder->children.clear();
    for (Element *n : nodes)
      n->parent = nullptr;
    destroyTree(holder);
  }
  if (out)
    gumbo_destroy_output(&options, out);
  return nodes;
}
}  // namespace uikit
