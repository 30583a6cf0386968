// Any markup through the depth bound: the tree gumbo builds from what it lets through is never
// much deeper than the limit (the first byte picks the limit).
#include "platform/html/htmlDepthLimit.h"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0)
    return 0;
  HtmlDepthLimits limits;
  limits.maxDepth = 4 + data[0] % 60;
  limits.maxFormatting = 1 + data[0] % 7;
  // gumbo's own faults in SVG and MathML content would stop the run: those stay out here and are
  // covered by the tests' random markup.
  limits.keepForeign = false;
  std::string bounded = limit_html_depth(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1), limits);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput *out = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  std::vector<std::pair<const GumboNode *, size_t>> pending{{out->root, 1}};
  while (!pending.empty())
  {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > limits.maxDepth + 4)
      abort();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
      continue;
    for (unsigned i = 0; i < node->v.element.children.length; ++i)
      pending.emplace_back(static_cast<const GumboNode *>(node->v.element.children.data[i]), depth + 1);
  }
  gumbo_destroy_output(&options, out);
  return 0;
}
