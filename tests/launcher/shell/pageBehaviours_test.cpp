// The page behaviours: "ext_href" opens web links through the platform's opener, "carousel"
// rotates its slides every 15 s on the kit's injected clock and takes in new slides.
#include "shellWindowFixture.h"

#include "launcher/script_api/shellServices.h"
#include "launcher/shell/launcherShellServices.h"
#include "launcher/shell/pageBehaviours.h"
#include "launcher/shell/uiKitPump.h"

#include <chrono>

using namespace shell_test;

namespace
{
const char kLinks[] = "<style>a { behavior: ext_href }</style>"
                      "<a id=web href=\"https://velkrin.example/news?id=1\">w</a>"
                      "<a id=plain href=\"http://velkrin.example/\">p</a>"
                      "<a id=file href=\"file:///etc/passwd\">f</a>"
                      "<a id=js href=\"javascript:alert(1)\">j</a>"
                      "<a id=app href=\"steam://run/1\">s</a>"
                      "<a id=blank href=\"https://velkrin.example/a b\">b</a>"
                      "<a id=none>n</a><div id=elsewhere>e</div>";

const char kSlides[] = "<style>#news { behavior: carousel }</style>"
                       "<div id=news><div id=s0>0</div><div id=s1>1</div><div id=s2>2</div></div>";

// The children of a container by id, the current one in brackets: "s0[s1]s2".
std::string slides(const UiKitApi *kit, HWINDOW hwnd, const char *container = "#news")
{
  HELEMENT root = nullptr, box = nullptr;
  kit->SciterGetRootElement(hwnd, &root);
  kit->SciterSelectElements(root, container,
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &box);
  std::string out;
  uint32_t n = 0;
  kit->SciterGetChildrenCount(box, &n);
  for (uint32_t i = 0; i < n; ++i)
  {
    HELEMENT c = nullptr;
    kit->SciterGetNthChild(box, i, &c);
    uint32_t s = 0;
    kit->SciterGetElementState(c, &s);
    std::u16string id;
    kit->SciterGetAttributeByNameCB(c, "id",
      [](const char16_t *str, uint32_t len, void *p) { static_cast<std::u16string *>(p)->assign(str, len); }, &id);
    std::string name(id.begin(), id.end());
    out += (s & UIKIT_STATE_CURRENT) ? "[" + name + "]" : name;
  }
  return out;
}
}  // namespace

TEST(PageBehaviourRegistry, NamesAreLookedUpExactlyNewestFirst)
{
  EXPECT_EQ(find_behavior_factory("ext_href"), static_cast<BehaviorFactory *>(&ext_href_behavior()));
  EXPECT_EQ(find_behavior_factory("carousel"), static_cast<BehaviorFactory *>(&carousel_behavior()));
  EXPECT_EQ(find_behavior_factory("Carousel"), nullptr);
  EXPECT_EQ(find_behavior_factory("ext_hre"), nullptr);
  EXPECT_EQ(find_behavior_factory(nullptr), nullptr);
  EXPECT_EQ(behavior_factories(), static_cast<BehaviorFactory *>(&carousel_behavior()));
}

TEST_F(ShellWindow, ExtHrefOpensOnlyWebLinksOnReleaseAfterAMainButtonPress)
{
  open(kLinks);
  // Pressed and released elsewhere: still current, nothing opened; the next release opens.
  drv->mouse(hwnd, "#web", UIKIT_MOUSE_DOWN, UIKIT_MAIN_MOUSE_BUTTON);
  EXPECT_TRUE(state("#web") & UIKIT_STATE_CURRENT);
  drv->mouse(hwnd, "#elsewhere", UIKIT_MOUSE_UP, UIKIT_MAIN_MOUSE_BUTTON);
  EXPECT_TRUE(opened.empty());
  drv->mouse(hwnd, "#web", UIKIT_MOUSE_UP, UIKIT_PROP_MOUSE_BUTTON);  // any button releases
  EXPECT_EQ(opened, (std::vector<std::string>{"https://velkrin.example/news?id=1"}));
  EXPECT_FALSE(state("#web") & UIKIT_STATE_CURRENT);
  // A secondary press marks nothing.
  drv->mouse(hwnd, "#web", UIKIT_MOUSE_DOWN, UIKIT_PROP_MOUSE_BUTTON);
  drv->mouse(hwnd, "#web", UIKIT_MOUSE_UP, UIKIT_MAIN_MOUSE_BUTTON);
  EXPECT_EQ(opened.size(), 1u);

  opened.clear();
  for (const char *link : {"#web", "#plain", "#file", "#js", "#app", "#blank", "#none"})
    drv->click(hwnd, link);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://velkrin.example/news?id=1", "http://velkrin.example/"}));
}

TEST(PageBehaviourLinks, OpenableLinks)
{
  EXPECT_TRUE(is_openable_link("https://a.example/x"));
  EXPECT_TRUE(is_openable_link("HTTP://a.example"));
  EXPECT_FALSE(is_openable_link("https://"));
  EXPECT_FALSE(is_openable_link("https:/a.example"));
  EXPECT_FALSE(is_openable_link("file:///Applications/Calculator.app"));
  EXPECT_FALSE(is_openable_link("/Applications/Calculator.app"));
  EXPECT_FALSE(is_openable_link("https://a.example/\n"));
  EXPECT_FALSE(is_openable_link("mailto:a@b.example"));
}

TEST_F(ShellWindow, ThreeSlidesRotateEveryFifteenSecondsOnTheInjectedClock)
{
  open(kSlides);
  EXPECT_EQ(slides(kit, hwnd), "[s0]s1s2");
  EXPECT_EQ(drv->advanceClock(hwnd, 14999), 0u);
  EXPECT_EQ(slides(kit, hwnd), "[s0]s1s2");
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(drv->advanceClock(hwnd, i == 0 ? 1 : 15000), 1u);
    shown.push_back(slides(kit, hwnd));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"s0[s1]s2", "s0s1[s2]", "[s0]s1s2", "s0[s1]s2"}));
  EXPECT_EQ(drv->timerCount(hwnd), 1u);
}

TEST_F(ShellWindow, TheMessageLoopTurnsTheCarouselWithoutTheLiveView)
{
  // The kit's own clock; the carousel's period shortened to a millisecond.
  mount("main.html", kSlides);
  ASSERT_TRUE(window->create(-1, -1, "main.html"));
  hwnd = get_ui_window();
  HELEMENT root = nullptr, news = nullptr;
  kit->SciterGetRootElement(hwnd, &root);
  kit->SciterSelectElements(root, "#news",
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &news);
  ASSERT_EQ(kit->SciterSetTimer(news, 1, 100), UIKIT_OK);
  EXPECT_EQ(slides(kit, hwnd), "[s0]s1s2");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slides(kit, hwnd) == "[s0]s1s2" && std::chrono::steady_clock::now() < deadline)
    pump_ui_kit();  // the kit's share of a pass of the message loop
  EXPECT_NE(slides(kit, hwnd), "[s0]s1s2");
}

TEST_F(ShellWindow, NewSlidesReplaceTheOldSetOverTwoTicks)
{
  open(kSlides);
  drv->advanceClock(hwnd, 30000);  // slide 2 of 3 shows
  ASSERT_EQ(slides(kit, hwnd), "s0s1[s2]");
  carousel_behavior().setContent("<div id=n0>new 0</div><div id=n1>new 1</div>");
  carousel_behavior().setContent(nullptr);  // ignored
  drv->advanceClock(hwnd, 15000);
  // Old slides 0 and 1 went; the old current one stays first, no longer current, one period.
  EXPECT_EQ(slides(kit, hwnd), "s2[n0]n1");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "n0[n1]");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "[n0]n1");
}

TEST_F(ShellWindow, EmptyContainerTakesNewSlidesAndOneChildNeverChanges)
{
  open("<style>#news { behavior: carousel }</style><div id=news></div>");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "");
  carousel_behavior().setContent("<div id=only>1</div>");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "[only]");
  drv->advanceClock(hwnd, 45000);
  EXPECT_EQ(slides(kit, hwnd), "[only]");
}

TEST_F(ShellWindow, OnlyTheContainerAttachedLastRotates)
{
  open("<style>.c { behavior: carousel }</style>"
       "<div class=c id=first><p id=a0>0</p><p id=a1>1</p></div>"
       "<div class=c id=news><div id=s0>0</div><div id=s1>1</div></div>");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "s0[s1]");
  EXPECT_EQ(slides(kit, hwnd, "#first"), "[a0]a1");
  EXPECT_EQ(drv->timerCount(hwnd), 2u);  // the ignored timer keeps running
}

// Slides come from the update service's news: a title that names a script function in an event
// attribute, a form that takes a password, or a style that attaches a page behaviour enters
// the page checked, and pressing it calls nothing.
TEST_F(ShellWindow, OutsideSlidesCannotActOnThePage)
{
  ShellServices before = shell_services();
  install_launcher_shell_services();
  scripts({"onUninstallClick"});
  open(kSlides);
  EXPECT_EQ(eval("updateCarousel(\"<div id=n0><span id=evil onClick=\\\"onUninstallClick\\\">Read more</span></div>"
                 "<div id=n1 style='behavior: carousel'><form action=http://127.0.0.1:9/><input id=pw name=pass>"
                 "<button id=go onclick=onUninstallClick>Go</button></form></div>\")"),
    "null");
  EXPECT_EQ(drv->attribute(hwnd, "#news", UIKIT_OUTSIDE_CONTENT), nullptr);
  drv->advanceClock(hwnd, 15000);
  ASSERT_EQ(slides(kit, hwnd), "s0[n0]n1");
  // The container holds outside content from then on, which the kit keeps inside its box.
  EXPECT_NE(drv->attribute(hwnd, "#news", UIKIT_OUTSIDE_CONTENT), nullptr);
  EXPECT_EQ(drv->attribute(hwnd, "#evil", "onClick"), nullptr);
  EXPECT_EQ(drv->attribute(hwnd, "#n1", "style"), nullptr);
  EXPECT_EQ(drv->count(hwnd, "#news form, #news input, #news button, [name]"), 0u);
  drv->click(hwnd, "#evil");
  drv->click(hwnd, "#n1");
  EXPECT_TRUE(calls.empty());
  // The one carousel still rotates the page's own container.
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "n0[n1]");
  install_shell_services(before);
}

// updateCarousel from the script reaches the carousel through the shell's installed services;
// an empty text changes nothing.
TEST_F(ShellWindow, ScriptsGiveTheCarouselNewSlides)
{
  ShellServices before = shell_services();
  install_launcher_shell_services();
  scripts({});
  open(kSlides);
  EXPECT_EQ(eval("updateCarousel(\"\")"), "null");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "s0[s1]s2");
  EXPECT_EQ(eval("updateCarousel(\"<div id=n0>0</div><div id=n1>1</div>\")"), "null");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(slides(kit, hwnd), "s1[n0]n1");
  EXPECT_EQ(eval("updateCarousel(5)"), "ERR:Incorrect function argument");
  install_shell_services(before);
}
