// The depth bound in front of gumbo: the tree gumbo builds from what it lets through is never
// much deeper than the limit, whatever the markup; markup within the limit passes unchanged;
// and huge nested input costs linear time.
#include "platform/html/htmlDepthLimit.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The depth of the deepest element of the tree gumbo builds (the html element is depth 1).
size_t gumbo_depth(const std::string &html, const char *context = nullptr)
{
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  if (context)
  {
    options.fragment_context = gumbo_tag_enum(context);
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  GumboOutput *out = gumbo_parse_with_options(&options, html.data(), html.size());
  size_t deepest = 0;
  std::vector<std::pair<const GumboNode *, size_t>> pending{{out->root, 1}};
  while (!pending.empty())
  {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector *kids =
      node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ? &node->v.element.children : nullptr;
    for (unsigned i = 0; kids && i < kids->length; ++i)
    {
      auto *kid = static_cast<const GumboNode *>(kids->data[i]);
      if (kid->type == GUMBO_NODE_ELEMENT || kid->type == GUMBO_NODE_TEMPLATE)
        pending.emplace_back(kid, depth + 1);
    }
  }
  gumbo_destroy_output(&options, out);
  return deepest;
}

std::string repeat(const std::string &s, size_t n)
{
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// html, body and the implied table parts above what the limit counts.
constexpr size_t kSlack = 4;
}  // namespace

// Shapes that nest in the tree builder in ways a plain count of tags does not see: end tags it
// ignores, elements it reopens, foreign content, tables, elements it closes only sometimes.
TEST(HtmlDepthLimit, HostileShapesStayWithinTheLimit)
{
  const char *shapes[] = {
    "<div>",
    "<span>",
    "<div></zz>",
    "<span><div></span>",
    "<x><y></x>",                       // an end tag of an unknown name closes the nearest unknown element
    "<b><b><b><b></b></b></b><x></b>",  // the fourth like b leaves the formatting list
    "<form><div></form>",
    "<p><button><div>",
    "<b><p></b>",
    "<b id=1><i id=2><u id=3></p><p>x",
    "<div><b id=a><i id=b></div>x",
    "<table><td>",
    "<table><tr><td><div>",
    "<td><div><td>",
    "<table><td><div><td>",
    "<li><ul>",
    "<dl><dd><div>",
    "<svg><g>",
    "<f><math><td></h><math><b2></td>",  // an SVG or MathML td is not special: </h> closes past it
    "<svg><g><path></g ></svg ></path/>",  // SVG elements close by their exact end tag only
    "<svg><g/><foreignObject><div/>",
    "<svg><p><x/>",
    "<math><mi><x/>",
    "<select><svg><template/>",
    "<select><style><textarea></textarea><div>",
    "<frameset><style><frameset>",
    "<table><svg><tr>",
    "<a href=1><div>",
    "<noscript><div>",
    "<h1><h2><div>",
    "<option><div>",
    "<object><div></object>",
    "<template><div>",
    "<template><tbody><td><e>",  // a row the parser adds
    "<title>x</title><div>",
    "<div title='>'>",
    "<!--><div>",
    "<![CDATA[<div>",
  };
  const size_t limit = 64;
  for (const char *shape : shapes)
  {
    std::string deep = repeat(shape, 600);
    EXPECT_LE(gumbo_depth(limit_html_depth(deep, HtmlDepthLimits{limit, 32})), limit + kSlack) << shape;
    // Fragments, in the contexts whose content the parser reads by its own rules too.
    for (const char *context : {"div", "table", "select"})
      EXPECT_LE(gumbo_depth(limit_html_depth(deep, HtmlDepthLimits{limit, 32}, context), context), limit + kSlack)
        << shape << " in " << context;
  }
}

// Random soups of the tokens that matter to the tree builder, each checked against the tree
// gumbo builds: a reading that closed an element the tree builder keeps open shows here.
TEST(HtmlDepthLimit, RandomMarkupStaysWithinTheLimit)
{
  const char *tokens[] = {"<div>", "</div>", "<p>", "</p>", "<span>", "</span>", "<b>", "</b>", "<i x=1>", "</i>",
    "<a>", "</a>", "<li>", "</li>", "<ul>", "</ul>", "<dd>", "<dt>", "<table>", "</table>", "<tr>", "</tr>", "<td>",
    "</td>", "<th>", "<tbody>", "<caption>", "<select>", "</select>", "<option>", "<svg>", "</svg>", "<math>", "<mi>",
    "<g>", "<g/>", "<foreignObject>", "<desc>", "<title>", "</title>", "<style>", "</style>", "<textarea>",
    "</textarea>", "<form>", "</form>", "<button>", "</button>", "<h1>", "</h2>", "<object>", "</object>", "<template>",
    "</template>", "<frameset>", "<font color=red>", "<nobr>", "<x/>", "<br>", "</br>", "x", " ", "<!--", "-->",
    "<plaintext>", "<body>", "</body>", "<html>", "<head>", "</head>", "<marquee>", "<applet>", "<x>", "</x>", "<y>", "</g >", "</svg/>"};
  const size_t count = sizeof(tokens) / sizeof(tokens[0]);
  const size_t limit = 24;
  std::mt19937 random(59);
  for (int round = 0; round < 400; ++round)
  {
    std::string soup;
    for (int i = 0; i < 600; ++i)
      soup += tokens[random() % count];
    std::string bounded = limit_html_depth(soup, HtmlDepthLimits{limit, 8});
    ASSERT_LE(gumbo_depth(bounded), limit + kSlack) << soup;
  }
}

// Well-formed and everyday sloppy markup within the limit reaches the parser byte for byte.
TEST(HtmlDepthLimit, MarkupWithinTheLimitPassesUnchanged)
{
  const std::string cases[] = {
    "<!DOCTYPE html><html><head><title>a <b> c</title><style>a > b { x: 1 }</style></head><body>" +
      repeat("<p>unclosed paragraph <b>bold</b>", 2000) + "</body></html>",
    "<ul>" + repeat("<li>item <i>it</i>", 2000) + "</ul>",
    "<dl>" + repeat("<dt>term<dd>text", 2000) + "</dl>",
    "<table>" + repeat("<tr><td>a<td>b<th>c", 2000) + "</table>",
    repeat("<table><tr><td>x</table>", 2000),
    "<select>" + repeat("<option>o", 2000) + "</select>",
    "<svg>" + repeat("<path d='M0 0'/><g><rect/></g>", 2000) + "</svg>",
    "<script>" + repeat("if (a<b && c<d) x();", 2000) + "</script>",
    repeat("<!-- <div><div> -->", 2000) + repeat("<div title='<div>' data-x=\">\">x</div>", 2000),
    repeat("<h1>a<h2>b", 2000),
    "<textarea>" + repeat("<div>", 2000) + "</textarea>",
    "<plaintext>" + repeat("<div>", 2000),
  };
  for (const std::string &html : cases)
    EXPECT_EQ(limit_html_depth(html), html) << html.substr(0, 80);
  // Rows into a table and options into a select, as a script sets them.
  std::string rows = repeat("<tr><td>a<td>b", 2000), options = repeat("<option>o", 2000);
  EXPECT_EQ(limit_html_depth(rows, {}, "table"), rows);
  EXPECT_EQ(limit_html_depth(options, {}, "select"), options);
  // The content of a text-only element is text, whatever it looks like.
  std::string text = repeat("<div>", 2000);
  EXPECT_EQ(limit_html_depth(text, {}, "textarea"), text);
}

// Past the limit, the deeper start tags go and everything else stays: text and end tags.
TEST(HtmlDepthLimit, DeeperStartTagsAreLeftOut)
{
  EXPECT_EQ(
    limit_html_depth("<div><div><div>x</div></div></div>y", HtmlDepthLimits{2, 32}), "<div><div>x</div></div></div>y");
  EXPECT_EQ(limit_html_depth("<b><i><u><s>t", HtmlDepthLimits{8, 2}), "<b><i>t");
}

// 200,000 nested divs (2.2 MB) took gumbo minutes; bounded, the limit and the parse together
// take well under a second without sanitizers.
TEST(HtmlDepthLimit, HugeNestingCostsLinearTime)
{
  std::string deep = repeat("<div>", 200000) + "x" + repeat("</div>", 200000);
  auto start = std::chrono::steady_clock::now();
  std::string bounded = limit_html_depth(deep);
  size_t depth = gumbo_depth(bounded);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(depth, 256 + kSlack);
  EXPECT_LT(seconds, 30.0);
}
