// Hostile pages and fragments parse without a crash, in bounded time and memory, and leave a
// page the kit can still work on.
#include "uiKitFixture.h"

#include <sys/resource.h>

#include <chrono>

using namespace uikit_test;

namespace
{
using UiKitHostile = KitWindow;

long peakRssKb()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(UiKitHostile, DeepNestingUnclosedTagsAndHugeAttributes)
{
  struct Page
  {
    const char *name;
    std::string html;
    // The element #bottom holds "end"; nested past the kit's depth bound, the text stays but
    // the element does not; or neither.
    enum
    {
      Bottom,
      TextOnly,
      Nothing
    } end = Bottom;
  };
  std::vector<Page> pages;
  {
    std::string deep;
    for (int i = 0; i < 10000; ++i)
      deep += "<div class=d>";
    deep += "<span id=bottom>end</span>";
    pages.push_back({"10k-deep unclosed divs", deep, Page::TextOnly});
  }
  {
    std::string formatting;
    for (int i = 0; i < 10000; ++i)
      formatting += "<b><i><a href=x>";
    formatting += "<span id=bottom>end</span>";
    pages.push_back({"10k unclosed formatting elements", formatting, Page::TextOnly});
  }
  {
    std::string tables;
    for (int i = 0; i < 3000; ++i)
      tables += "<table><tr><td>";
    tables += "<span id=bottom>end</span>";
    pages.push_back({"nested tables", tables, Page::TextOnly});
  }
  pages.push_back({"8 MB attribute", "<div id=bottom title='" + std::string(8u << 20, 'x') + "'>end"});
  pages.push_back({"unterminated attribute", "<div id=bottom title='" + std::string(1u << 20, 'y'), Page::Nothing});
  pages.push_back({"stray end tags", "</div></p></table></body></html><span id=bottom>end</span></span></x>"});
  pages.push_back({"binary bytes", std::string("\0\xff\xfe<\x80\x81 id=bottom>", 14), Page::Nothing});

  long before = peakRssKb();
  for (auto &p : pages)
  {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(load(p.html));
    HELEMENT r = root();
    ASSERT_NE(r, nullptr);
    // The page still answers: a selection over all of it and its serialization.
    drv->count(hwnd, "div span, b > i");
    ASSERT_NE(drv->outerHtml(hwnd, "html"), nullptr);
    if (p.end == Page::Bottom)
    {
      EXPECT_STREQ(drv->text(hwnd, "#bottom"), "end");
    }
    if (p.end == Page::TextOnly)
    {
      EXPECT_NE(std::string(drv->text(hwnd, "body")).find("end"), std::string::npos);
    }
  }
  // Everything above fits in a few hundred megabytes even with the sanitizers' overhead.
  EXPECT_LT(peakRssKb() - before, 1500L * 1024);
}

// 200,000 nested divs (2.2 MB) kept the kit busy for minutes in the tree builder, and every walk
// of the page after it cost the depth per element: the depth is bounded while the markup is
// parsed, so pages and fragments of any nesting load in linear time and the page stays shallow.
TEST_F(UiKitHostile, HugeNestingIsBoundedWhileParsing)
{
  auto nested = [](size_t n) {
    std::string html;
    html.reserve(n * 11 + 3);
    for (size_t i = 0; i < n; ++i)
      html += "<div>";
    html += "end";
    for (size_t i = 0; i < n; ++i)
      html += "</div>";
    return html;
  };
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(load(nested(200000)));
  EXPECT_LE(drv->count(hwnd, "div"), 256u);
  EXPECT_NE(std::string(drv->text(hwnd, "body")).find("end"), std::string::npos);

  ASSERT_TRUE(load("<div id=box></div>"));
  std::string fragment = nested(100000);
  ASSERT_EQ(api->SciterSetElementHtml(byId("box"), reinterpret_cast<const uint8_t *>(fragment.data()),
              uint32_t(fragment.size()), 0),
    UIKIT_OK);
  EXPECT_LE(drv->count(hwnd, "#box div"), 256u);
  EXPECT_NE(drv->outerHtml(hwnd, "#box"), nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);
}

// A fragment of many elements side by side is taken in with one walk of the page: each of them
// took a walk of its own before (43,000 paragraphs of news took 18 s). The elements here take
// the kit about a second; one walk each would take it minutes.
TEST_F(UiKitHostile, AFragmentOfManyElementsIsTakenInAtOnce)
{
  ASSERT_TRUE(load("<style>.never { behavior: none }</style><div id=box></div>"));
  std::string fragment;
  for (int i = 0; i < 40000; ++i)
    fragment += "<br>";
  ASSERT_EQ(api->SciterSetElementHtml(byId("box"), reinterpret_cast<const uint8_t *>(fragment.data()),
              uint32_t(fragment.size()), UIKIT_SIH_APPEND_AFTER_LAST),
    UIKIT_OK);
  EXPECT_EQ(drv->count(hwnd, "#box > br"), 40000u);
}

TEST_F(UiKitHostile, HostileFragmentsAndDeepPagesFreeCleanly)
{
  ASSERT_TRUE(load("<div id=box></div>"));
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<span>";
  HELEMENT box = byId("box");
  for (uint32_t where : {0u, 2u, 1u})
    ASSERT_EQ(api->SciterSetElementHtml(box, reinterpret_cast<const uint8_t *>(deep.data()), uint32_t(deep.size()), where),
      UIKIT_OK);
  EXPECT_EQ(drv->count(hwnd, "#box > span"), 3u);
  // Replacing the content frees 30,000 nested elements without recursion.
  ASSERT_EQ(api->SciterSetElementHtml(box, reinterpret_cast<const uint8_t *>("x"), 1, 0), UIKIT_OK);
  EXPECT_STREQ(drv->text(hwnd, "#box"), "x");
  std::string evil = "</div><html><body><frameset><script>alert(1)</script><style>#box{display:none}</style>";
  ASSERT_EQ(api->SciterSetElementHtml(box, reinterpret_cast<const uint8_t *>(evil.data()), uint32_t(evil.size()), 2),
    UIKIT_OK);
  EXPECT_EQ(style(box, "display"), "none");  // a style element anywhere counts, as in a browser
}

TEST_F(UiKitHostile, HostileStyleSheets)
{
  files["bad.css"] = std::string("}}}{{{ #x { display: none ") + std::string(100000, '{') + "/* unterminated";
  ASSERT_TRUE(load("<link rel=stylesheet href=bad.css><style>@media screen { #x { display: none } } "
                   "#x { display: inline; visibility: hidden !important } p:hover { display: none } "
                   "#x { visibility: visible } '\"</style><div id=x style='display:;;;:visibility'></div>"));
  EXPECT_EQ(style(byId("x"), "display"), "inline");
  EXPECT_EQ(style(byId("x"), "visibility"), "hidden");
}
}  // namespace
