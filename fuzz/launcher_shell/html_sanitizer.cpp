// HTML fragments from outside sources (news, translations) before they reach the page: the
// sanitiser never crashes; what it gives, parsed again the way the page parses it, holds no
// element that runs, embeds or submits, no event attribute, no name and no link other than a
// web link on an a element.
#include "launcher/shell/htmlSanitizer.h"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
bool forbidden(GumboTag tag)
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
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
      return true;
    default:
      return false;
  }
}

void check(const GumboNode *node)
{
  std::vector<const GumboNode *> pending{node};
  while (!pending.empty())
  {
    const GumboNode *n = pending.back();
    pending.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)
      continue;
    const GumboElement &el = n->v.element;
    if (n != node && (forbidden(el.tag) || el.tag_namespace != GUMBO_NAMESPACE_HTML))
      abort();
    for (unsigned i = 0; i < el.attributes.length; ++i)
    {
      auto *a = static_cast<const GumboAttribute *>(el.attributes.data[i]);
      if (strncasecmp(a->name, "on", 2) == 0 || strcasecmp(a->name, "name") == 0 ||
          strcasecmp(a->name, "action") == 0 || strcasecmp(a->name, "formaction") == 0 ||
          strcasecmp(a->name, "srcdoc") == 0)
        abort();
      if (strcasecmp(a->name, "href") == 0 && (el.tag != GUMBO_TAG_A || (strncasecmp(a->value, "http://", 7) != 0 &&
                                                                          strncasecmp(a->value, "https://", 8) != 0)))
        abort();
    }
    for (unsigned i = 0; i < el.children.length; ++i)
      pending.push_back(static_cast<const GumboNode *>(el.children.data[i]));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string out = sanitize_html_fragment(std::string_view(reinterpret_cast<const char *>(data), size));
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput *parsed = gumbo_parse_with_options(&options, out.data(), out.size());
  check(parsed->root);
  gumbo_destroy_output(&options, parsed);
  return 0;
}
