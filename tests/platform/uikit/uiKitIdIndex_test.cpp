// Selections by id ("#x", "[id='x']", and selectors whose last step names an id) answer from
// the page's index of ids, which follows elements as they join and leave the page and as
// their ids change.
#include "uiKitFixture.h"

using namespace uikit_test;

using UiKitIdIndex = KitWindow;

TEST_F(UiKitIdIndex, SelectionsByIdFollowThePage)
{
  ASSERT_TRUE(load("<div id=a class=k><p id=b title=one>one</p><span id=dup title=first>first</span></div>"
                   "<div id=c><span id=dup class=k title=second>second</span></div>"));
  HELEMENT a = byId("a"), c = byId("c");
  ASSERT_NE(a, nullptr);
  struct Case
  {
    HELEMENT scope;
    const char *selector;
    std::vector<std::string> texts;
  } cases[] = {
    {root(), "#b", {"one"}},
    {root(), "[id='b']", {"one"}},
    {root(), "[id=\"dup\"]", {"first", "second"}},  // repeated ids in document order
    {root(), "#dup.k", {"second"}},
    {root(), "div > #dup", {"first", "second"}},
    {root(), "#c #dup", {"second"}},
    {c, "#dup", {"second"}},  // only inside the scope
    {a, "#a", {}},            // the scope itself is not searched
    {root(), "#B", {}},       // ids match exactly
    {root(), "#nothing", {}},
  };
  for (const Case &k : cases)
  {
    SCOPED_TRACE(k.selector);
    std::vector<HELEMENT> found;
    api->SciterSelectElements(k.scope, k.selector,
      [](HELEMENT he, void *p) -> int32_t {
        static_cast<std::vector<HELEMENT> *>(p)->push_back(he);
        return 0;
      },
      &found);
    std::vector<std::string> got;
    for (HELEMENT he : found)
      got.push_back(attr(he, "title"));
    EXPECT_EQ(got, k.texts);
  }

  // Ids that change, elements that leave and join the page.
  HELEMENT b = byId("b");
  ASSERT_EQ(api->SciterSetAttributeByName(b, "id", u"renamed"), UIKIT_OK);
  EXPECT_EQ(byId("b"), nullptr);
  EXPECT_EQ(byId("renamed"), b);
  EXPECT_EQ(drv->count(hwnd, "#renamed"), 1u);
  ASSERT_EQ(api->SciterSetAttributeByName(b, "id", nullptr), UIKIT_OK);
  EXPECT_EQ(byId("renamed"), nullptr);
  ASSERT_EQ(api->SciterSetAttributeByName(b, "id", u"b"), UIKIT_OK);
  EXPECT_EQ(byId("b"), b);

  api->Sciter_UseElement(c);
  ASSERT_EQ(api->SciterDetachElement(c), UIKIT_OK);
  EXPECT_EQ(drv->count(hwnd, "[id='dup']"), 1u);
  EXPECT_EQ(byId("c"), nullptr);
  ASSERT_EQ(api->SciterInsertElement(c, a, 0), UIKIT_OK);
  api->Sciter_UnuseElement(c);
  EXPECT_EQ(byId("c"), c);
  EXPECT_EQ(drv->count(hwnd, "#dup"), 2u);
  EXPECT_STREQ(drv->text(hwnd, "#dup"), "second");  // now first in document order

  std::string html = "<i id=fresh>new</i>";
  ASSERT_EQ(api->SciterSetElementHtml(a, reinterpret_cast<const uint8_t *>(html.data()), uint32_t(html.size()),
              UIKIT_SIH_REPLACE_CONTENT),
    UIKIT_OK);
  EXPECT_EQ(byId("b"), nullptr);
  EXPECT_EQ(byId("c"), nullptr);
  EXPECT_EQ(drv->count(hwnd, "#dup"), 0u);
  EXPECT_STREQ(drv->text(hwnd, "#fresh"), "new");

  ASSERT_TRUE(load("<p id=fresh>other page</p>"));
  EXPECT_STREQ(drv->text(hwnd, "#fresh"), "other page");
  EXPECT_EQ(drv->count(hwnd, "#a"), 0u);
}
