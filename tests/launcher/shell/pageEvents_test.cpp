// Page events: which script function a user's action on the page calls, read from the
// element's event attribute, once per action; and the focus sink.
#include "shellWindowFixture.h"

#include "launcher/shell/pageEvents.h"

using namespace shell_test;

namespace
{
const char kPage[] =
  "<html><body>"
  "<button id=btn onClick=onButton onMouseDown=onBtnDown>go</button>"
  "<div id=outer onClick=onOuter><span id=inner>inner</span></div>"
  "<p id=plain>plain</p>"
  "<div id=hover onMouseEnter=onEnter onMouseLeave=onLeave onMouseMove=onMove onMouseDown=onDown onMouseUp=onUp>h</div>"
  "<input id=box type=checkbox onChange=onBox onClick=onBoxClick>"
  "<input id=edit onChange=onEdit>"
  "<select id=pick onChange=onPick><option value=a onChange=wrong>A</option><option value=b>B</option></select>"
  "<button id=silent>no attribute</button>"
  "</body></html>";

enum Action
{
  CLICK,
  TOGGLE,
  TYPE,
  SELECT,
  MOUSE,
};
}  // namespace

const std::vector<std::string> kFunctions = {"onButton", "onBtnDown", "onOuter", "onEnter", "onLeave", "onMove", "onDown",
  "onUp", "onBox", "onBoxClick", "onEdit", "onPick", "wrong", "f", "g"};

TEST_F(ShellWindow, PageEventsCallTheNamedScriptFunctionOncePerAction)
{
  scripts(kFunctions);
  open(kPage);
  struct Case
  {
    const char *element;
    Action action;
    uint32_t code;     // for MOUSE
    uint32_t buttons;  // for MOUSE
    const char *arg;   // for TYPE and SELECT
    std::vector<std::string> expected;
  } cases[] = {
    // A click on a button: its onMouseDown as the press, its onClick once (the kit's button
    // takes the mouse click and raises the button click).
    {"#btn", CLICK, 0, 0, nullptr, {"onBtnDown", "onButton"}},
    // A click on a span walks up to the first ancestor naming an onClick function.
    {"#inner", CLICK, 0, 0, nullptr, {"onOuter"}},
    {"#plain", CLICK, 0, 0, nullptr, {}},
    {"#silent", CLICK, 0, 0, nullptr, {}},
    {"#hover", MOUSE, UIKIT_MOUSE_ENTER, 0, nullptr, {"onEnter"}},
    {"#hover", MOUSE, UIKIT_MOUSE_LEAVE, 0, nullptr, {"onLeave"}},
    {"#hover", MOUSE, UIKIT_MOUSE_MOVE, UIKIT_MAIN_MOUSE_BUTTON | UIKIT_PROP_MOUSE_BUTTON, nullptr, {"onMove"}},
    {"#hover", MOUSE, UIKIT_MOUSE_DOWN, UIKIT_MAIN_MOUSE_BUTTON, nullptr, {"onDown"}},
    {"#hover", MOUSE, UIKIT_MOUSE_UP, UIKIT_MAIN_MOUSE_BUTTON, nullptr, {"onUp"}},
    // The secondary button presses, releases and clicks nothing.
    {"#hover", MOUSE, UIKIT_MOUSE_DOWN, UIKIT_PROP_MOUSE_BUTTON, nullptr, {}},
    {"#hover", MOUSE, UIKIT_MOUSE_UP, UIKIT_PROP_MOUSE_BUTTON, nullptr, {}},
    {"#outer", MOUSE, UIKIT_MOUSE_CLICK, UIKIT_PROP_MOUSE_BUTTON, nullptr, {}},
    {"#outer", MOUSE, UIKIT_MOUSE_CLICK, UIKIT_MAIN_MOUSE_BUTTON | UIKIT_PROP_MOUSE_BUTTON, nullptr, {}},
    // A check box: its state change calls onChange, its click onClick.
    {"#box", TOGGLE, 0, 0, nullptr, {"onBox", "onBoxClick"}},
    {"#edit", TYPE, 0, 0, "typed", {"onEdit"}},
    // A selection change names the select, not the chosen option.
    {"#pick", SELECT, 0, 0, "b", {"onPick"}},
  };
  for (const Case &c : cases)
  {
    calls.clear();
    switch (c.action)
    {
      case CLICK: ASSERT_EQ(drv->click(hwnd, c.element), UIKIT_OK) << c.element; break;
      case TOGGLE: ASSERT_EQ(drv->toggle(hwnd, c.element), UIKIT_OK) << c.element; break;
      case TYPE: ASSERT_EQ(drv->type(hwnd, c.element, c.arg), UIKIT_OK) << c.element; break;
      case SELECT: ASSERT_EQ(drv->select(hwnd, c.element, c.arg), UIKIT_OK) << c.element; break;
      case MOUSE: ASSERT_EQ(drv->mouse(hwnd, c.element, c.code, c.buttons), UIKIT_OK) << c.element; break;
    }
    EXPECT_EQ(calls, c.expected) << c.element << " action " << int(c.action) << " code " << c.code;
  }
}

TEST_F(ShellWindow, ReloadedPageStillCallsOncePerClick)
{
  scripts(kFunctions);
  open(kPage);
  ASSERT_TRUE(window->loadSkin("main.html"));
  ASSERT_TRUE(window->loadSkin("main.html"));
  window->attachEventHandler();
  drv->click(hwnd, "#inner");
  EXPECT_EQ(calls, (std::vector<std::string>{"onOuter"}));
  // Detached, the page calls nothing.
  window->detachEventHandler();
  calls.clear();
  drv->click(hwnd, "#inner");
  EXPECT_TRUE(calls.empty());
}

TEST_F(ShellWindow, ButtonsAndCheckBoxesGiveTheFocusToOneSinkPerPage)
{
  open(kPage);
  EXPECT_EQ(focus_sink(), nullptr);
  drv->click(hwnd, "#btn");
  ASSERT_NE(focus_sink(), nullptr);
  EXPECT_EQ(drv->count(hwnd, "html > input"), 1u);  // the sink is the root's first child
  EXPECT_TRUE(state("html > input") & UIKIT_STATE_FOCUS);
  // It takes no room and shows nothing.
  for (auto [name, value] : {std::pair{"position", "absolute"}, {"width", "0"}, {"height", "0"}, {"opacity", "0"},
         {"border", "0"}, {"padding", "0"}, {"pointer-events", "none"}})
    EXPECT_STREQ(drv->style(hwnd, "html > input", name), value) << name;
  EXPECT_FALSE(state("#btn") & UIKIT_STATE_FOCUS);
  drv->toggle(hwnd, "#box");
  drv->click(hwnd, "#silent");
  EXPECT_EQ(drv->count(hwnd, "html > input"), 1u);
  EXPECT_FALSE(state("#box") & UIKIT_STATE_FOCUS);
  // A new page forgets the sink; its first button click makes a new one.
  ASSERT_TRUE(window->loadSkin("main.html"));
  EXPECT_EQ(focus_sink(), nullptr);
  EXPECT_EQ(drv->count(hwnd, "html > input"), 0u);
  drv->click(hwnd, "#btn");
  EXPECT_EQ(drv->count(hwnd, "html > input"), 1u);
}

TEST_F(ShellWindow, ButtonInsideASelectKeepsItsFocus)
{
  scripts(kFunctions);
  open("<select id=s></select><button id=out onClick=g>y</button>");
  HELEMENT root = nullptr, select = nullptr, button = nullptr;
  kit->SciterGetRootElement(hwnd, &root);
  kit->SciterSelectElements(root, "#s",
    [](HELEMENT he, void *p) -> int32_t {
      *static_cast<HELEMENT *>(p) = he;
      return 1;
    },
    &select);
  // The HTML parser keeps no button inside a select, so one is built there.
  kit->SciterCreateElement("button", u"x", &button);
  kit->SciterSetAttributeByName(button, "id", u"in");
  kit->SciterSetAttributeByName(button, "onClick", u"f");
  kit->SciterInsertElement(button, select, 0);
  drv->click(hwnd, "#in");
  EXPECT_EQ(focus_sink(), nullptr);
  EXPECT_TRUE(state("#in") & UIKIT_STATE_FOCUS);
  drv->click(hwnd, "#out");
  EXPECT_NE(focus_sink(), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"f", "g"}));
}

TEST_F(ShellWindow, AbsentAndFailingScriptFunctionsAreLoggedAndTheEventStillCounts)
{
  scripts({}, "function broken() { throw \"boom\" }\nnotAFunction <- 5\n");
  open("<button id=a onClick=absent>a</button><button id=b onClick=broken>b</button>"
       "<button id=c onClick=notAFunction>c</button>");
  LogCapture log;
  drv->click(hwnd, "#a");
  drv->click(hwnd, "#b");
  drv->click(hwnd, "#c");
  std::string lines = log.text();
  EXPECT_NE(lines.find("Pivon function \"absent\" not found"), std::string::npos);
  EXPECT_NE(lines.find("Pivon error"), std::string::npos);
  EXPECT_TRUE(calls.empty());
}

TEST(PageEventsFocus, FocusLossAndRequestsAreCancelled)
{
  AppEH &eh = app_event_handler();
  for (uint32_t code : {UIKIT_FOCUS_LOST, UIKIT_FOCUS_REQUEST, UIKIT_FOCUS_ADVANCE_REQUEST,
         UIKIT_FOCUS_LOST | UIKIT_SINKING})
  {
    UiKitFocusParams p{code, nullptr, 0, 0};
    EXPECT_TRUE(eh.handleFocus(nullptr, p)) << code;
    EXPECT_EQ(p.cancel, 1u);
  }
  for (uint32_t code : {UIKIT_FOCUS_OUT, UIKIT_FOCUS_IN, UIKIT_FOCUS_GOT})
  {
    UiKitFocusParams p{code, nullptr, 0, 0};
    EXPECT_FALSE(eh.handleFocus(nullptr, p)) << code;
    EXPECT_EQ(p.cancel, 0u);
  }
  uint32_t groups = 0;
  EXPECT_TRUE(eh.subscription(nullptr, groups));
  EXPECT_EQ(groups, 0x105u);
}
