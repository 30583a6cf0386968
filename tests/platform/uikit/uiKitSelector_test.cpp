// The kit's CSS selectors: a table of (page, selector, ids matched in document order).
#include "uiKitFixture.h"

using namespace uikit_test;

namespace
{
using UiKitSelectors = KitWindow;

// p1 to p3 sit at different depths under #top, p4 lies outside it with the class "Box" in another
// case, and c1 and b1 get their checked and disabled states from attributes, so the rows below can
// tell depth, combinators, case rules and state apart.
const char kPage[] = "<div id=top class='box main'>"
                     "  <p id=p1 class=box lang=en>one</p>"
                     "  <section id=s1><p id=p2 data-x='a b'>two</p><span id=sp1><p id=p3>three</p></span></section>"
                     "  <input id=c1 type=checkbox checked><input id=c2 type=checkbox>"
                     "  <button id=b1 disabled></button><button id=b2></button>"
                     "</div><p id=p4 class=Box></p>";

// One row of the table: a selector and the ids it must yield in document order, where an empty
// list means nothing matches.
struct Case
{
  const char *selector;
  std::vector<std::string> ids;
};

TEST_F(UiKitSelectors, MatchTable)
{
  ASSERT_TRUE(load(kPage));
  const Case cases[] = {
    {"p", {"p1", "p2", "p3", "p4"}},
    {"P", {"p1", "p2", "p3", "p4"}},  // type selectors ignore case
    {"#p2", {"p2"}},
    {"[id='p3']", {"p3"}},
    {"[id=\"p3\"]", {"p3"}},
    {".box", {"top", "p1"}},  // class names keep their case
    {".box.main", {"top"}},
    {"div.main", {"top"}},
    {"[lang]", {"p1"}},
    {"[lang=en]", {"p1"}},
    {"[data-x='a b']", {"p2"}},
    {"[data-x=a]", {}},
    {"section p", {"p2", "p3"}},
    {"section > p", {"p2"}},
    {"div > section > span > p", {"p3"}},
    {"div p", {"p1", "p2", "p3"}},
    {"#top > p, #p4", {"p1", "p4"}},
    {"#p4, #top > p", {"p1", "p4"}},  // document order, not list order
    {"p, .box", {"top", "p1", "p2", "p3", "p4"}},  // each element once
    {":checked", {"c1"}},
    {"input:checked", {"c1"}},
    {"input:not-a-pseudo", {}},
    {":disabled", {"b1"}},
    {"button:disabled, input:checked", {"c1", "b1"}},
    {"body *", {"top", "p1", "s1", "p2", "sp1", "p3", "c1", "c2", "b1", "b2", "p4"}},
    {"body > *", {"top", "p4"}},
    {"span p", {"p3"}},
    {"section span p", {"p3"}},
    {"section > span p", {"p3"}},
    {"div > p > span", {}},
    {"#nope", {}},
  };
  // The streamed selector names the failing row in the test output.
  for (const Case &c : cases)
    EXPECT_EQ(ids(root(), c.selector), c.ids) << c.selector;
}

TEST_F(UiKitSelectors, MalformedSelectorsAreRefused)
{
  ASSERT_TRUE(load(kPage));
  // Each string must be refused as a whole: empty or blank text, dangling combinators or commas,
  // unclosed or empty attribute tests, a bare # or ., pseudo-elements, sibling combinators and
  // pseudo-classes the kit does not take, such as :hover.
  for (const char *bad : {"", " ", "p >", "> p", "p,", ",p", "[id", "[id=]", "[id='x]", "#", ".", "p::before", "a + b",
         "a ~ b", "p:hover", "[=x]"})
  {
    // Starts at 0, so the check below shows that ids wrote the refusal code back.
    int32_t result = 0;
    EXPECT_TRUE(ids(root(), bad, &result).empty()) << bad;
    EXPECT_EQ(result, UIKIT_INVALID_PARAMETER) << "'" << bad << "'";
  }
}

TEST_F(UiKitSelectors, StateSelectorsFollowStateChanges)
{
  ASSERT_TRUE(load(kPage));
  // The arguments are element, bits to set, bits to clear, then a flag; c2 gains checked and b1
  // loses disabled, so the queries below read the current state bits and not the attributes parsed
  // at load.
  api->SciterSetElementState(byId("c2"), UIKIT_STATE_CHECKED, 0, 1);
  api->SciterSetElementState(byId("b1"), 0, UIKIT_STATE_DISABLED, 1);
  EXPECT_EQ(ids(root(), ":checked"), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_TRUE(ids(root(), ":disabled").empty());
}

TEST_F(UiKitSelectors, DescendantChainsOverADeepPageStayQuick)
{
  // Nested divs as deep as the kit lets a page be, and a selector that keeps failing on its
  // left part.
  std::string html;
  // 250 nested divs give every p a long ancestor chain, so a matcher that backtracks through each
  // ancestor combination for every part of the selector would take very long here.
  for (int i = 0; i < 250; ++i)
    html += "<div>";
  // Neither the p nor the divs are closed; finding #deep through the full div chain below shows
  // the nesting survives parsing.
  html += "<p id=deep>";
  ASSERT_TRUE(load(html));
  EXPECT_TRUE(ids(root(), "span div div div p").empty());
  EXPECT_EQ(ids(root(), "div div div div p"), (std::vector<std::string>{"deep"}));
}
}  // namespace
