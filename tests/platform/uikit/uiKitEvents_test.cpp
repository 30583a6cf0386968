// Events as a window handler and page behaviours receive them: the launcher's page-event
// rules (attribute names of script functions), a link behaviour and a rotating container
// driven by an element timer on the injected clock.
#include "uiKitFixture.h"

using namespace uikit_test;

namespace
{
// Calls "script functions" named by attributes, following the page-event rules: exact codes
// only, the main button alone for presses, releases and clicks, the click walks up to the
// first ancestor naming a function, behaviour events read onClick / onChange.
struct PageEvents
{
  const UiKitApi *api;
  std::vector<std::string> calls;
  HELEMENT sink = nullptr;
  HWINDOW hwnd = nullptr;

  // Reads the attribute through the receiveText callback; a failed read counts as empty, so a
  // missing attribute and an empty one both name no function.
  std::string attribute(HELEMENT he, const char *name)
  {
    std::string v;
    if (api->SciterGetAttributeByNameCB(he, name, receiveText, &v) != UIKIT_OK)
      v.clear();
    return v;
  }

  // Creates the sink only once per page, as an input inserted at index 0 of the root, so later
  // calls only move the focus to it; page() resets the pointer because a new page no longer holds
  // the old sink.
  void focusToSink()
  {
    if (!sink)
    {
      HELEMENT root = nullptr;
      api->SciterGetRootElement(hwnd, &root);
      api->SciterCreateElement("input", nullptr, &sink);
      api->SciterInsertElement(sink, root, 0);
    }
    api->SciterSetElementState(sink, UIKIT_STATE_FOCUS, 0, 0);
  }

  // Collects the function an event names into calls and returns 1 for a handled event, 0 when
  // nothing is named or the group is not one of the two it reads.
  static int32_t proc(void *tag, HELEMENT he, uint32_t group, void *prms)
  {
    auto *self = static_cast<PageEvents *>(tag);
    std::string name;
    if (group == UIKIT_HANDLE_MOUSE)
    {
      auto *p = static_cast<UiKitMouseParams *>(prms);
      // Enter, leave and move are read whatever the buttons, so a move with a secondary button
      // pressed still names onMouseMove.
      switch (p->cmd)
      {
        case UIKIT_MOUSE_ENTER: name = self->attribute(he, "onMouseEnter"); break;
        case UIKIT_MOUSE_LEAVE: name = self->attribute(he, "onMouseLeave"); break;
        case UIKIT_MOUSE_MOVE: name = self->attribute(he, "onMouseMove"); break;
        default: break;
      }
      // An exact comparison: a press with the main button together with another button, or with
      // the secondary alone, names no press, release or click function.
      if (p->buttonState == UIKIT_MAIN_MOUSE_BUTTON)
      {
        if (p->cmd == UIKIT_MOUSE_UP)
          name = self->attribute(he, "onMouseUp");
        else if (p->cmd == UIKIT_MOUSE_DOWN)
          name = self->attribute(he, "onMouseDown");
        else if (p->cmd == UIKIT_MOUSE_CLICK)
          for (HELEMENT e = p->target; e && name.empty();)
          {
            name = self->attribute(e, "onClick");
            HELEMENT parent = nullptr;
            if (name.empty() && self->api->SciterGetParentElement(e, &parent) != UIKIT_OK)
              break;
            e = parent;
          }
      }
      if (name.empty())
        return 0;
      self->calls.push_back(name);
      return 1;
    }
    if (group == UIKIT_HANDLE_BEHAVIOR_EVENT)
    {
      auto *p = static_cast<UiKitBehaviorEventParams *>(prms);
      switch (p->cmd)
      {
        // A plain button takes the focus away to the sink unless its parent is a select; the check
        // only looks one level up.
        case UIKIT_BUTTON_CLICK:
        {
          const char *type = nullptr;
          self->api->SciterGetElementType(he, &type);
          HELEMENT parent = nullptr;
          const char *parentType = nullptr;
          self->api->SciterGetParentElement(he, &parent);
          if (parent)
            self->api->SciterGetElementType(parent, &parentType);
          if (type && std::string(type) == "button" && !(parentType && std::string(parentType) == "select"))
            self->focusToSink();
          name = self->attribute(he, "onClick");
          break;
        }
        // A state change, such as a check box toggling, always moves the focus to the sink before
        // its onChange is read.
        case UIKIT_BUTTON_STATE_CHANGED:
          self->focusToSink();
          name = self->attribute(he, "onChange");
          break;
        case UIKIT_EDIT_VALUE_CHANGED: name = self->attribute(he, "onChange"); break;
        // The name comes from the event's target, the select, so an onChange on the chosen option
        // is never read.
        case UIKIT_SELECT_SELECTION_CHANGED: name = self->attribute(p->heTarget, "onChange"); break;
        // Only the four listed events count as handled, and they return 1 even when no function is
        // named.
        default: return 0;
      }
      if (!name.empty())
        self->calls.push_back(name);
      return 1;
    }
    return 0;
  }
};

class UiKitEvents : public KitWindow
{
protected:
  void SetUp() override
  {
    KitWindow::SetUp();
    events.api = api;
    events.hwnd = hwnd;
  }
  // Resets calls and the sink before attaching the handler, so each test step sees only the events
  // of the page just loaded.
  void page(const std::string &html)
  {
    ASSERT_TRUE(load(html));
    events.sink = nullptr;
    events.calls.clear();
    api->SciterWindowAttachEventHandler(hwnd, &PageEvents::proc, &events, 0x101);
  }
  PageEvents events{};
};

TEST_F(UiKitEvents, OneClickOnAButtonRunsItsFunctionOnce)
{
  page("<button id=b onClick=f>go</button>");
  ASSERT_EQ(drv->click(hwnd, "#b"), UIKIT_OK);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"f"}));
  // Loading the page again attaches the handler again; a click still runs f once.
  page("<button id=b onClick=f>go</button>");
  drv->click(hwnd, "#b");
  EXPECT_EQ(events.calls, (std::vector<std::string>{"f"}));
  // A click on the button's inner text is the button's click.
  page("<button id=b onClick=g><span id=in>go</span></button>");
  drv->click(hwnd, "#in");
  EXPECT_EQ(events.calls, (std::vector<std::string>{"g"}));
}

TEST_F(UiKitEvents, ClickOnPlainElementWalksUpToTheFirstOnClick)
{
  page("<div onClick=outer><div onClick=inner><span id=s>x</span></div></div><p id=p>none</p>");
  drv->click(hwnd, "#s");
  EXPECT_EQ(events.calls, (std::vector<std::string>{"inner"}));
  drv->click(hwnd, "#p");
  EXPECT_EQ(events.calls.size(), 1u);
}

TEST_F(UiKitEvents, SecondaryButtonCallsNoPressReleaseOrClickButMoveStillCounts)
{
  page("<div id=d onMouseDown=down onMouseUp=up onClick=click onMouseMove=move onMouseEnter=enter></div>");
  // UIKIT_PROP_MOUSE_BUTTON alone fails the main-button comparison, so none of the three calls a
  // function.
  for (uint32_t code : {UIKIT_MOUSE_DOWN, UIKIT_MOUSE_UP, UIKIT_MOUSE_CLICK})
    drv->mouse(hwnd, "#d", code, UIKIT_PROP_MOUSE_BUTTON);
  EXPECT_TRUE(events.calls.empty());
  // Still counts: move is read in the switch before the button comparison.
  drv->mouse(hwnd, "#d", UIKIT_MOUSE_MOVE, UIKIT_MAIN_MOUSE_BUTTON | UIKIT_PROP_MOUSE_BUTTON);
  drv->mouse(hwnd, "#d", UIKIT_MOUSE_ENTER, 0);
  drv->mouse(hwnd, "#d", UIKIT_MOUSE_DOWN, UIKIT_MAIN_MOUSE_BUTTON);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"move", "enter", "down"}));
}

TEST_F(UiKitEvents, CheckBoxTogglesReportsChangeAndGivesFocusToTheSink)
{
  page("<head></head><body><input id=c type=checkbox onChange=changed></body>");
  // The toggle arrives as a state change, which records onChange and focuses the sink.
  ASSERT_EQ(drv->toggle(hwnd, "#c"), UIKIT_OK);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(drv->count(hwnd, "#c:checked"), 1u);
  // The sink is the root's first child and has the focus; the check box lost it.
  uint32_t state = 0;
  // The sink is the root's first child, so this selector matches it.
  drv->state(hwnd, "html > input", &state);
  EXPECT_EQ(state & UIKIT_STATE_FOCUS, uint32_t(UIKIT_STATE_FOCUS));
  drv->state(hwnd, "#c", &state);
  EXPECT_EQ(state & UIKIT_STATE_FOCUS, 0u);
  drv->click(hwnd, "#c");
  EXPECT_EQ(drv->count(hwnd, "#c:checked"), 0u);
  EXPECT_EQ(drv->count(hwnd, "html > input"), 1u);  // one sink per page
  // A disabled check box takes no clicks.
  page("<input id=c type=checkbox disabled onChange=changed>");
  EXPECT_EQ(drv->toggle(hwnd, "#c"), UIKIT_OPERATION_FAILED);
  EXPECT_TRUE(events.calls.empty());
}

TEST_F(UiKitEvents, ButtonInsideSelectKeepsItsFocus)
{
  page("<select id=s><button id=in onClick=f>x</button></select><button id=out onClick=g>y</button>");
  // The HTML parser keeps no button inside a select, so build one there.
  HELEMENT select = byId("s"), button = nullptr;
  api->SciterCreateElement("button", u"x", &button);
  api->SciterSetAttributeByName(button, "id", u"in2");
  api->SciterSetAttributeByName(button, "onClick", u"f");
  api->SciterInsertElement(button, select, 0);
  drv->click(hwnd, "#in2");
  // The click on a button inside a select skipped focusToSink, so no sink was ever created.
  EXPECT_EQ(events.sink, nullptr);
  uint32_t state = 0;
  drv->state(hwnd, "#in2", &state);
  EXPECT_EQ(state & UIKIT_STATE_FOCUS, uint32_t(UIKIT_STATE_FOCUS));
  drv->click(hwnd, "#out");
  // The button outside the select does create the sink.
  EXPECT_NE(events.sink, nullptr);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"f", "g"}));
}

TEST_F(UiKitEvents, TypingAndSelectionReportChanges)
{
  page("<input id=e onChange=edited><select id=s onChange=picked><option id=o1 value=a onChange=wrong>A</option>"
       "<option value=b>B</option></select>");
  ASSERT_EQ(drv->type(hwnd, "#e", "hello"), UIKIT_OK);
  EXPECT_STREQ(drv->text(hwnd, "#e"), "hello");
  ASSERT_EQ(drv->select(hwnd, "#s", "b"), UIKIT_OK);
  // The selection change names the select (the event's target), not the chosen option.
  EXPECT_EQ(events.calls, (std::vector<std::string>{"edited", "picked"}));
  UiKitValue v;
  api->ValueInit(&v);
  drv->value(hwnd, "#s", &v);
  const char16_t *chars = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(api->ValueStringData(&v, &chars, &n), UIKIT_VALUE_OK);
  EXPECT_EQ(u8(chars, n), "b");
  api->ValueClear(&v);
  // A value no option carries is rejected, and typing into a select is rejected too.
  EXPECT_EQ(drv->select(hwnd, "#s", "zzz"), UIKIT_INVALID_PARAMETER);
  EXPECT_EQ(drv->type(hwnd, "#s", "x"), UIKIT_INVALID_PARAMETER);
}

// A link behaviour: marks the element current on a main-button press and "opens" its href
// on the next release over it.
struct LinkBehavior
{
  const UiKitApi *api;
  std::vector<std::string> opened;

  // Subscribes to mouse events only by writing the group into prms. A main-button press marks the
  // element current; a release of any button over an element still current clears the mark and
  // records its href.
  static int32_t proc(void *tag, HELEMENT he, uint32_t group, void *prms)
  {
    auto *self = static_cast<LinkBehavior *>(tag);
    if (group == UIKIT_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(prms) = UIKIT_HANDLE_MOUSE;
      return 1;
    }
    if (group != UIKIT_HANDLE_MOUSE)
      return 0;
    auto *p = static_cast<UiKitMouseParams *>(prms);
    if (p->cmd == UIKIT_MOUSE_DOWN && p->buttonState == UIKIT_MAIN_MOUSE_BUTTON)
    {
      self->api->SciterSetElementState(he, UIKIT_STATE_CURRENT, 0, 1);
      return 1;
    }
    if (p->cmd == UIKIT_MOUSE_UP)
    {
      uint32_t state = 0;
      self->api->SciterGetElementState(he, &state);
      if (state & UIKIT_STATE_CURRENT)
      {
        self->api->SciterSetElementState(he, 0, UIKIT_STATE_CURRENT, 1);
        std::string href;
        self->api->SciterGetAttributeByNameCB(he, "href", receiveText, &href);
        // An element without href is unmarked but records nothing.
        if (!href.empty())
          self->opened.push_back(href);
      }
    }
    return 0;
  }
};

TEST_F(UiKitEvents, BehaviourNamedByStyleIsAttachedThroughTheHostAndGetsMouseEvents)
{
  LinkBehavior link{api, {}};
  behaviors["ext_href"] = {&LinkBehavior::proc, &link};
  page("<style>a.ext { behavior: ext_href } #x { behavior: unknown_one }</style>"
       "<a id=l class=ext href='https://example.invalid/news'>news</a><div id=x></div><a id=plain href=p>p</a>");
  // Every behaviour name the styles use is requested from the host, including one it does not
  // know.
  EXPECT_EQ(behaviorsAsked, (std::vector<std::string>{"ext_href", "unknown_one"}));
  drv->mouse(hwnd, "#l", UIKIT_MOUSE_DOWN, UIKIT_MAIN_MOUSE_BUTTON);
  uint32_t state = 0;
  drv->state(hwnd, "#l", &state);
  EXPECT_EQ(state & UIKIT_STATE_CURRENT, uint32_t(UIKIT_STATE_CURRENT));
  drv->mouse(hwnd, "#x", UIKIT_MOUSE_UP, UIKIT_MAIN_MOUSE_BUTTON);  // released elsewhere
  EXPECT_TRUE(link.opened.empty());
  drv->mouse(hwnd, "#l", UIKIT_MOUSE_UP, UIKIT_PROP_MOUSE_BUTTON);  // any button releases
  EXPECT_EQ(link.opened, (std::vector<std::string>{"https://example.invalid/news"}));
  drv->click(hwnd, "#plain");
  EXPECT_EQ(link.opened.size(), 1u);
  // A behaviour named later (new class) is attached then.
  api->SciterSetAttributeByName(byId("plain"), "class", u"ext");
  drv->click(hwnd, "#plain");
  EXPECT_EQ(link.opened, (std::vector<std::string>{"https://example.invalid/news", "p"}));
}

// A rotating container: marks one child current, moves on every 15 s, takes pending content
// by keeping the current slide first and appending the new slides after it.
struct Rotator
{
  const UiKitApi *api;
  // The container attached last; every attach overwrites it, so ticks from earlier containers are
  // ignored.
  HELEMENT element = nullptr;
  // Position of the current child; kept pointing at the same slide when the first child is
  // detached.
  uint32_t index = 0;
  // Set after new slides are appended behind the old current slide, so the next tick detaches that
  // slide, which is then child 0.
  bool dropFirst = false;
  // Markup taken on the next tick; cleared once used.
  std::string pending;
  int attached = 0;

  // Returns null when the lookup fails.
  HELEMENT child(uint32_t i)
  {
    HELEMENT c = nullptr;
    api->SciterGetNthChild(element, i, &c);
    return c;
  }
  uint32_t count()
  {
    uint32_t n = 0;
    api->SciterGetChildrenCount(element, &n);
    return n;
  }

  // Ticks from another element or another timer id return 1 without changes, which keeps those
  // timers running. Trace: with ab[d] and pending n1 n2, one tick detaches b and a, appends to get
  // d[n1]n2; the next drops d (index 1 to 0) and moves on to n1[n2].
  static int32_t proc(void *tag, HELEMENT he, uint32_t group, void *prms)
  {
    auto *self = static_cast<Rotator *>(tag);
    const UiKitApi *api = self->api;
    if (group == UIKIT_SUBSCRIPTIONS_REQUEST)
    {
      *static_cast<uint32_t *>(prms) = UIKIT_HANDLE_TIMER;
      return 1;
    }
    if (group == UIKIT_HANDLE_INITIALIZATION && static_cast<UiKitInitializationParams *>(prms)->cmd == UIKIT_BEHAVIOR_ATTACH)
    {
      ++self->attached;
      self->element = he;
      self->index = 0;
      // Timer id 100 with a 15 s period; the id check below relies on it.
      api->SciterSetTimer(he, 15000, 100);
      if (self->count())
        api->SciterSetElementState(self->child(0), UIKIT_STATE_CURRENT, 0, 1);
      return 1;
    }
    if (group != UIKIT_HANDLE_TIMER)
      return 0;
    if (he != self->element || static_cast<UiKitTimerParams *>(prms)->timerId != 100)
      return 1;
    if (self->dropFirst)
    {
      if (HELEMENT first = self->child(0))
      {
        api->SciterDetachElement(first);
        if (self->index)
          --self->index;
      }
      self->dropFirst = false;
    }
    uint32_t n = self->count();
    if (!self->pending.empty())
    {
      HELEMENT current = nullptr, next = nullptr;
      if (n > 0)
      {
        current = self->child(self->index);
        // Walks backwards so each detach only shifts children already visited, keeping the lower
        // indices valid.
        for (uint32_t i = n; i-- > 0;)
          if (self->child(i) != current)
            api->SciterDetachElement(self->child(i));
        api->SciterSetElementHtml(he, reinterpret_cast<const uint8_t *>(self->pending.data()),
          uint32_t(self->pending.size()), UIKIT_SIH_APPEND_AFTER_LAST);
        next = self->child(1);
        self->index = 1;
        self->dropFirst = true;
      }
      else
      {
        api->SciterSetElementHtml(he, reinterpret_cast<const uint8_t *>(self->pending.data()),
          uint32_t(self->pending.size()), UIKIT_SIH_REPLACE_CONTENT);
        next = self->child(0);
        self->index = 0;
      }
      self->pending.clear();
      if (current)
        api->SciterSetElementState(current, 0, UIKIT_STATE_CURRENT, 1);
      if (next)
        api->SciterSetElementState(next, UIKIT_STATE_CURRENT, 0, 1);
      return 1;
    }
    if (n == 0)
      return 1;
    // Wraps to 0 after the last child: with three slides the index goes 0, 1, 2, 0.
    uint32_t nextIndex = self->index + 1 < n ? self->index + 1 : 0;
    HELEMENT a = self->child(self->index), b = self->child(nextIndex);
    // A single child is both a and b, so its mark never changes.
    if (a == b)
      return 1;
    self->index = nextIndex;
    if (a)
      api->SciterSetElementState(a, 0, UIKIT_STATE_CURRENT, 1);
    if (b)
      api->SciterSetElementState(b, UIKIT_STATE_CURRENT, 0, 1);
    return 1;
  }
};

class UiKitTimers : public KitWindow
{
protected:
  void SetUp() override
  {
    KitWindow::SetUp();
    rotator.api = api;
    behaviors["carousel"] = {&Rotator::proc, &rotator};
    drv->useManualClock(hwnd, 1000);
  }
  // Lists the children's ids with the current one in brackets, read through the rotator, so it
  // assumes #c is the container attached last.
  std::string current()
  {
    std::string ids;
    uint32_t n = drv->count(hwnd, "#c > *");
    for (uint32_t i = 0; i < n; ++i)
    {
      HELEMENT c = rotator.child(i);
      uint32_t state = 0;
      api->SciterGetElementState(c, &state);
      std::string id = attr(c, "id");
      ids += (state & UIKIT_STATE_CURRENT) ? "[" + id + "]" : id;
    }
    return ids;
  }
  Rotator rotator{};
};

TEST_F(UiKitTimers, ThreeSlidesRotateEveryFifteenSecondsOnTheInjectedClock)
{
  ASSERT_TRUE(load("<style>#c { behavior: carousel }</style><div id=c><p id=a></p><p id=b></p><p id=d></p></div>"));
  EXPECT_EQ(rotator.attached, 1);
  EXPECT_EQ(drv->timerCount(hwnd), 1u);
  EXPECT_EQ(current(), "[a]bd");
  // advanceClock returns how many ticks fired; the first is due only at 15000 ms.
  EXPECT_EQ(drv->advanceClock(hwnd, 14999), 0u);
  EXPECT_EQ(current(), "[a]bd");
  EXPECT_EQ(drv->advanceClock(hwnd, 1), 1u);
  EXPECT_EQ(current(), "a[b]d");
  // Two ticks, b to d and d back to a.
  EXPECT_EQ(drv->advanceClock(hwnd, 30000), 2u);  // two ticks on the way, in order
  EXPECT_EQ(current(), "[a]bd");
  // fireTimers fires the due timer once without moving the clock.
  EXPECT_EQ(drv->fireTimers(hwnd), 1u);
  EXPECT_EQ(current(), "a[b]d");
}

TEST_F(UiKitTimers, NewSlidesReplaceTheOldSetOverTwoTicks)
{
  ASSERT_TRUE(load("<div id=c style='behavior: carousel'><p id=a></p><p id=b></p><p id=d></p></div>"));
  drv->advanceClock(hwnd, 30000);
  EXPECT_EQ(current(), "ab[d]");
  rotator.pending = "<p id=n1></p><p id=n2></p>";
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(current(), "d[n1]n2");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(current(), "n1[n2]");
  drv->advanceClock(hwnd, 15000);
  EXPECT_EQ(current(), "[n1]n2");
}

TEST_F(UiKitTimers, OneChildNeverChangesAndOnlyTheLastAttachedContainerRotates)
{
  ASSERT_TRUE(load("<style>.rot { behavior: carousel }</style><div id=first class=rot><p id=x></p><p id=y></p></div>"
                   "<div id=c class=rot><p id=only></p></div>"));
  EXPECT_EQ(rotator.attached, 2);
  EXPECT_EQ(drv->timerCount(hwnd), 2u);
  // Three ticks go to each container; #c has one child and only #c's ticks are taken, so neither
  // container changes.
  drv->advanceClock(hwnd, 45000);
  EXPECT_EQ(current(), "[only]");
  EXPECT_STREQ(drv->attribute(hwnd, ".rot > p", "id"), "x");
  uint32_t state = 0;
  drv->state(hwnd, "#y", &state);
  EXPECT_EQ(state & UIKIT_STATE_CURRENT, 0u);  // the first container's ticks are ignored
  // A new page ends the old page's timers.
  ASSERT_TRUE(load("<p>plain</p>"));
  EXPECT_EQ(drv->timerCount(hwnd), 0u);
}

TEST_F(UiKitTimers, TimerStopsWhenNoHandlerAnswersAndWithZeroPeriod)
{
  struct Counter
  {
    int ticks = 0;
    bool keep = true;
    static int32_t proc(void *tag, HELEMENT, uint32_t group, void *)
    {
      auto *c = static_cast<Counter *>(tag);
      if (group == UIKIT_HANDLE_TIMER)
      {
        ++c->ticks;
        // Returning 0 stops the timer, as the test below checks.
        return c->keep;
      }
      return 0;
    }
  } counter;
  behaviors["count"] = {&Counter::proc, &counter};
  ASSERT_TRUE(load("<div id=t style='behavior:count'></div>"));
  HELEMENT t = byId("t");
  ASSERT_EQ(api->SciterSetTimer(t, 100, 1), UIKIT_OK);
  ASSERT_EQ(api->SciterSetTimer(t, 100, 1), UIKIT_OK);  // the same id is replaced, not doubled
  // Ticks at 100, 200 and 300 ms: three within 350.
  EXPECT_EQ(drv->advanceClock(hwnd, 350), 3u);
  counter.keep = false;
  // The tick at 400 ms is counted and answers 0, ending the timer: four ticks in all, none
  // pending.
  drv->advanceClock(hwnd, 1000);
  EXPECT_EQ(counter.ticks, 4);
  EXPECT_EQ(drv->timerCount(hwnd), 0u);
  api->SciterSetTimer(t, 100, 2);
  // A zero period removes the timer started just before.
  api->SciterSetTimer(t, 0, 2);
  EXPECT_EQ(drv->timerCount(hwnd), 0u);
  // A detached element has no page and cannot start a timer.
  HELEMENT loose = nullptr;
  api->SciterCreateElement("div", nullptr, &loose);
  EXPECT_EQ(api->SciterSetTimer(loose, 100, 1), UIKIT_PASSIVE_HANDLE);
}
}  // namespace
