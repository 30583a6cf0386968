// Hostile pages and fragments parse without a crash, in bounded time and memory, and leave a
// page the kit can still work on.
#include "uiKitFixture.h"

#include <sys/resource.h>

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
    bool endAtBottom = true;  // the element #bottom holds "end"
  };
  std::vector<Page> pages;
  {
    std::string deep;
    for (int i = 0; i < 10000; ++i)
      deep += "<div class=d>";
    deep += "<span id=bottom>end</span>";
    pages.push_back({"10k-deep unclosed divs", deep});
  }
  {
    std::string formatting;
    for (int i = 0; i < 10000; ++i)
      formatting += "<b><i><a href=x>";
    formatting += "<span id=bottom>end</span>";
    pages.push_back({"10k unclosed formatting elements", formatting});
  }
  {
    std::string tables;
    for (int i = 0; i < 3000; ++i)
      tables += "<table><tr><td>";
    tables += "<span id=bottom>end</span>";
    pages.push_back({"nested tables", tables});
  }
  pages.push_back({"8 MB attribute", "<div id=bottom title='" + std::string(8u << 20, 'x') + "'>end"});
  pages.push_back({"unterminated attribute", "<div id=bottom title='" + std::string(1u << 20, 'y'), false});
  pages.push_back({"stray end tags", "</div></p></table></body></html><span id=bottom>end</span></span></x>"});
  pages.push_back({"binary bytes", std::string("\0\xff\xfe<\x80\x81 id=bottom>", 14), false});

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
    if (p.endAtBottom)
    {
      EXPECT_STREQ(drv->text(hwnd, "#bottom"), "end");
    }
  }
  // Everything above fits in a few hundred megabytes even with the sanitizers' overhead.
  EXPECT_LT(peakRssKb() - before, 1500L * 1024);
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
