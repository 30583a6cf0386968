// HTML fragments from outside sources (news, translations) before they reach the page: the
// sanitiser never crashes; what it gives, parsed again the way the page parses it, holds no
// element that runs, embeds or submits, no event attribute, no name, no link other than a web
// link on an a element, none of the UI kit's own attributes, only styles that pass the style
// check again as they are and name nothing that takes content out of its box, no more tables
// nested than the bound and no more elements than the layout weight lets through.
#include "launcher/shell/htmlSanitizer.h"
#include "launcher/shell/outsideStyle.h"

#include <gumbo.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

void check_style(const char *value)
{
  std::string style = value ? value : "";
  if (check_outside_style(style, true).text != style)
    abort();
  for (char &c : style)
    c = char(tolower(static_cast<unsigned char>(c)));
  for (const char *word : {"url(", "\\", "/*", "var(", "expression("})
    if (style.find(word) != std::string::npos)
      abort();
  // Each declaration on its own (a quoted ';' belongs to a string).
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i <= style.size(); ++i)
  {
    char c = i < style.size() ? style[i] : ';';
    if (quote)
      quote = c == quote ? 0 : quote;
    else if (c == '"' || c == '\'')
      quote = c;
    else if (c == ';')
    {
      std::string declaration = style.substr(start, i - start);
      start = i + 1;
      size_t colon = declaration.find(':');
      std::string name = declaration.substr(declaration.find_first_not_of(' '), colon - declaration.find_first_not_of(' '));
      std::string v = declaration.substr(colon + 1);
      for (const char *bad : {"transform", "translate", "scale", "rotate", "z-index", "pointer-events", "top", "left",
             "right", "bottom", "inset", "behavior", "box-shadow", "text-shadow", "outline", "filter", "clip-path", "mask"})
        if (name == bad)
          abort();
      if (name == "position" && v.find("static") == std::string::npos && v.find("relative") == std::string::npos)
        abort();
      if (name.compare(0, 6, "margin") == 0 && v.find('-') != std::string::npos)
        abort();
    }
  }
}

void check(const GumboNode *node)
{
  // Each element with the tables around it.
  std::vector<std::pair<const GumboNode *, size_t>> pending{{node, 0}};
  size_t elements = 0;
  while (!pending.empty())
  {
    auto [n, tables] = pending.back();
    pending.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE)
      continue;
    const GumboElement &el = n->v.element;
    if (n != node && (forbidden(el.tag) || el.tag_namespace != GUMBO_NAMESPACE_HTML))
      abort();
    tables += el.tag == GUMBO_TAG_TABLE;
    if (tables > kMaxNestedOutsideTables || ++elements > kMaxOutsideLayoutWeight / kElementWeight + 1)
      abort();
    for (unsigned i = 0; i < el.attributes.length; ++i)
    {
      auto *a = static_cast<const GumboAttribute *>(el.attributes.data[i]);
      if (strncasecmp(a->name, "on", 2) == 0 || strcasecmp(a->name, "name") == 0 ||
          strcasecmp(a->name, "action") == 0 || strcasecmp(a->name, "formaction") == 0 ||
          strcasecmp(a->name, "srcdoc") == 0)
        abort();
      if (strncasecmp(a->name, "data-uk", 7) == 0 && (a->name[7] == 0 || a->name[7] == '-'))
        abort();
      if (strcasecmp(a->name, "style") == 0)
        check_style(a->value);
      if (strcasecmp(a->name, "href") == 0 && (el.tag != GUMBO_TAG_A || (strncasecmp(a->value, "http://", 7) != 0 &&
                                                                          strncasecmp(a->value, "https://", 8) != 0)))
        abort();
    }
    for (unsigned i = 0; i < el.children.length; ++i)
      pending.emplace_back(static_cast<const GumboNode *>(el.children.data[i]), tables);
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
