// Every entry of the kit's function table, called the way the launcher calls it.
#include "uiKitFixture.h"

#include <functional>
#include <string>
#include <thread>

using namespace uikit_test;

namespace
{
using UiKitTable = KitWindow;

TEST_F(UiKitTable, EntryCarriesVersionAndEveryEntryTheLauncherCalls)
{
  EXPECT_EQ(api->version, UIKIT_API_VERSION);
  // Views the function table as an array of pointer-sized slots, so entries are checked by their
  // position and not by their name.
  const void *const *slots = reinterpret_cast<const void *const *>(api);
  for (int entry : {3, 6, 7, 13, 14, 24, 26, 27, 28, 31, 32, 33, 36, 40, 41, 44, 46, 47, 50, 56, 60, 66, 67, 68, 70, 71,
         73, 76, 77, 96, 97, 98, 122, 123, 128, 129, 130, 131, 134, 135})
    EXPECT_NE(slots[entry], nullptr) << "entry " << entry;
  // A slot outside the list is expected to be null, so the loop above cannot pass just because
  // every slot is filled.
  EXPECT_EQ(slots[4], nullptr);
}

TEST_F(UiKitTable, LoadHtmlBuildsTreeWalkedByChildrenParentAndType)
{
  ASSERT_TRUE(load("<html><body><div id=a><p id=b>x</p>text<p id=c></p></div></body></html>"));
  HELEMENT r = root();
  const char *type = nullptr;
  // The explicit <html> tag makes the root's type "html".
  ASSERT_EQ(api->SciterGetElementType(r, &type), UIKIT_OK);
  EXPECT_STREQ(type, "html");
  HELEMENT a = byId("a");
  ASSERT_NE(a, nullptr);
  uint32_t count = 99;
  ASSERT_EQ(api->SciterGetChildrenCount(a, &count), UIKIT_OK);
  EXPECT_EQ(count, 2u);  // the text between the paragraphs is no element child
  HELEMENT second = nullptr;
  ASSERT_EQ(api->SciterGetNthChild(a, 1, &second), UIKIT_OK);
  EXPECT_EQ(second, byId("c"));
  // Seeded with a non-null value, so the check below shows that an index past the last child
  // writes null while still answering UIKIT_OK.
  HELEMENT none = reinterpret_cast<HELEMENT>(1);
  EXPECT_EQ(api->SciterGetNthChild(a, 2, &none), UIKIT_OK);
  EXPECT_EQ(none, nullptr);
  HELEMENT parent = nullptr;
  ASSERT_EQ(api->SciterGetParentElement(second, &parent), UIKIT_OK);
  EXPECT_EQ(parent, a);
  // The root has no parent, so the out-value is set to null.
  ASSERT_EQ(api->SciterGetParentElement(r, &parent), UIKIT_OK);
  EXPECT_EQ(parent, nullptr);
  // An address the kit never handed out is refused and not read.
  EXPECT_EQ(api->SciterGetChildrenCount(reinterpret_cast<HELEMENT>(0x1234), &count), UIKIT_INVALID_HANDLE);
}

TEST_F(UiKitTable, ResourcesArePassedThroughTheHostCallbackOncePerUrl)
{
  files["main.css"] = "#hide { display: none } .quiet { visibility: hidden }";
  files["logo.png"] = "PNG";
  // main.css is linked twice and logo.png is shown twice, yet each is asked for only once, and
  // missing.png has no file, so its request is refused.
  ASSERT_TRUE(load("<head><link rel=stylesheet href=main.css><link rel=stylesheet href=main.css></head>"
                   "<body><img src=logo.png><img src=logo.png><img src=missing.png>"
                   "<div id=hide></div><div id=show class=quiet></div></body>"));
  // Urls are asked in the order they first appear in the page.
  EXPECT_EQ(asked, (std::vector<std::string>{"main.css", "logo.png", "missing.png"}));
  // One request for each distinct url, indexed in asked order: 0 is main.css, 1 is logo.png and 2
  // is missing.png.
  ASSERT_EQ(drv->requestCount(hwnd), 3u);
  EXPECT_EQ(drv->requestState(hwnd, 0), UIKIT_REQUEST_READY);
  EXPECT_EQ(drv->requestState(hwnd, 2), UIKIT_REQUEST_DISCARDED);
  EXPECT_EQ(style(byId("hide"), "display"), "none");
  // #show keeps a div's default display of block and only takes visibility from its class.
  EXPECT_EQ(style(byId("show"), "display"), "block");
  EXPECT_EQ(style(byId("show"), "visibility"), "hidden");
}

TEST_F(UiKitTable, DataReadyFromAnotherThreadIsTakenInByThePump)
{
  // late.css is listed in later, so the load leaves its request pending instead of answering it at
  // once.
  later["late.css"] = true;
  ASSERT_TRUE(load("<link rel=stylesheet href=late.css><style>#x { display: inline }</style><div id=x></div>"));
  EXPECT_EQ(style(byId("x"), "display"), "inline");
  EXPECT_EQ(drv->requestState(hwnd, 0), UIKIT_REQUEST_PENDING);
  std::string css = "#x { display: none }";
  std::u16string url = u"late.css";
  // The answer arrives on a thread other than the kit's, and the call accepts it by returning
  // true.
  std::thread http([&] {
    EXPECT_TRUE(api->SciterDataReady(hwnd, url.c_str(), reinterpret_cast<const uint8_t *>(css.data()),
      uint32_t(css.size())));
  });
  http.join();
  // Nothing changes until the kit's thread takes the answer in.
  EXPECT_EQ(style(byId("x"), "display"), "inline");
  // Pumping takes in the one queued answer, and the pump returns how many it took in.
  EXPECT_EQ(drv->pump(hwnd, 5000), 1u);
  EXPECT_EQ(drv->requestState(hwnd, 0), UIKIT_REQUEST_READY);
  // The linked sheet comes first in the page, so the later <style> still wins.
  EXPECT_EQ(style(byId("x"), "display"), "inline");
  // Querying by selector through the driver agrees with querying by element.
  EXPECT_EQ(drv->style(hwnd, "#x", "display"), std::string("inline"));
}

TEST_F(UiKitTable, LaterLinkedSheetOverridesEarlierStyleWhenItArrives)
{
  later["late.css"] = true;
  // This time the link comes after the <style>, so the sheet that arrives later is later in page
  // order and wins.
  ASSERT_TRUE(load("<style>#x { display: inline }</style><link rel=stylesheet href=late.css><div id=x></div>"));
  std::string css = "#x { display: none }";
  std::thread http([&] {
    api->SciterDataReady(hwnd, u"late.css", reinterpret_cast<const uint8_t *>(css.data()), uint32_t(css.size()));
  });
  http.join();
  drv->pump(hwnd, 5000);
  EXPECT_EQ(style(byId("x"), "display"), "none");
}

TEST_F(UiKitTable, UseKeepsADetachedElementAliveUnuseFreesIt)
{
  ASSERT_TRUE(load("<div id=a><span id=b>x</span></div>"));
  HELEMENT b = byId("b");
  // The extra reference keeps the element alive after it leaves the tree.
  ASSERT_EQ(api->Sciter_UseElement(b), UIKIT_OK);
  ASSERT_EQ(api->SciterDetachElement(b), UIKIT_OK);
  // Once detached, the element can no longer be found by id, yet its handle still works.
  EXPECT_EQ(byId("b"), nullptr);
  const char *type = nullptr;
  ASSERT_EQ(api->SciterGetElementType(b, &type), UIKIT_OK);
  EXPECT_STREQ(type, "span");
  // Dropping the last reference frees the detached element.
  EXPECT_EQ(api->Sciter_UnuseElement(b), UIKIT_OK);
  // Freed: the stale handle is refused, not followed.
  EXPECT_EQ(api->SciterGetElementType(b, &type), UIKIT_INVALID_HANDLE);
  EXPECT_EQ(api->Sciter_UseElement(b), UIKIT_INVALID_HANDLE);
}

TEST_F(UiKitTable, TextAttributesAndStyles)
{
  ASSERT_TRUE(load("<div id=a title=old style='display:inline'>one <b>two</b></div><input id=e value=v>"));
  HELEMENT a = byId("a");
  // The length counts UTF-16 units, and the new text replaces the "one " text and the <b> child.
  EXPECT_EQ(api->SciterSetElementText(a, u"new", 3), UIKIT_OK);
  EXPECT_STREQ(drv->text(hwnd, "#a"), "new");
  // Empty text with length 0 clears the content.
  EXPECT_EQ(api->SciterSetElementText(a, u"", 0), UIKIT_OK);
  EXPECT_STREQ(drv->text(hwnd, "#a"), "");
  // On an input, the text set is the text read back for it.
  EXPECT_EQ(api->SciterSetElementText(byId("e"), u"typed", 5), UIKIT_OK);
  EXPECT_STREQ(drv->text(hwnd, "#e"), "typed");

  EXPECT_EQ(attr(a, "title"), "old");
  // A missing attribute answers UIKIT_OK_NOT_HANDLED, which is not an error code.
  EXPECT_EQ(api->SciterGetAttributeByNameCB(a, "nope", receiveText, nullptr), UIKIT_OK_NOT_HANDLED);
  EXPECT_EQ(api->SciterSetAttributeByName(a, "title", u"new"), UIKIT_OK);
  EXPECT_EQ(attr(a, "title"), "new");
  EXPECT_EQ(api->SciterSetAttributeByName(a, "onClick", u"f"), UIKIT_OK);
  EXPECT_EQ(attr(a, "onclick"), "f");  // attribute names are case-insensitive

  // The value comes from the inline style attribute.
  EXPECT_EQ(style(a, "display"), "inline");
  EXPECT_EQ(api->SciterSetStyleAttribute(a, "visibility", u"hidden"), UIKIT_OK);
  EXPECT_EQ(style(a, "visibility"), "hidden");
  EXPECT_EQ(api->SciterSetStyleAttribute(a, "display", u"none"), UIKIT_OK);
  EXPECT_EQ(style(a, "display"), "none");
  // Passing null removes the value set through the API, so display falls back to the style
  // attribute's "inline".
  EXPECT_EQ(api->SciterSetStyleAttribute(a, "display", nullptr), UIKIT_OK);
  EXPECT_EQ(style(a, "display"), "inline");
  // The API-set visibility is still in force at this point.
  EXPECT_EQ(api->SciterUpdateElement(a, 1), UIKIT_OK);
}

TEST_F(UiKitTable, SelectElementsWalksInDocumentOrderAndStopsOnNonZero)
{
  ASSERT_TRUE(load("<div id=a class=k><p id=b class=k></p></div><p id=c class=k></p>"));
  EXPECT_EQ(ids(root(), ".k"), (std::vector<std::string>{"a", "b", "c"}));
  int calls = 0;
  api->SciterSelectElements(root(), ".k",
    [](HELEMENT, void *p) -> int32_t { return ++*static_cast<int *>(p) == 2; }, &calls);
  EXPECT_EQ(calls, 2);
  int32_t result = 0;
  // :hover is a pseudo-class the kit refuses, so the walk finds nothing and reports
  // UIKIT_INVALID_PARAMETER.
  EXPECT_TRUE(ids(root(), "div:hover", &result).empty());
  EXPECT_EQ(result, UIKIT_INVALID_PARAMETER);
  // The search covers what lies below the element given.
  EXPECT_EQ(ids(byId("a"), ".k"), (std::vector<std::string>{"b"}));
}

TEST_F(UiKitTable, SelectElementsSurvivesACallbackThatDetachesTheMatch)
{
  ASSERT_TRUE(load("<ul id=l><li id=a class=x></li><li id=b class=x></li><li id=c class=x></li></ul>"));
  std::vector<std::string> seen;
  // The callback must be a captureless lambda to act as a function pointer, so the api and the
  // output vector reach it through the void pointer.
  struct Ctx
  {
    const UiKitApi *api;
    std::vector<std::string> *seen;
  } ctx{api, &seen};
  api->SciterSelectElements(root(), ".x",
    [](HELEMENT he, void *p) -> int32_t {
      auto *c = static_cast<Ctx *>(p);
      std::string id;
      c->api->SciterGetAttributeByNameCB(he, "id", receiveText, &id);
      c->seen->push_back(id);
      // Detaching the current match ends the walk after it: only a is seen, even though the
      // callback returns 0, and b and c stay in the page.
      c->api->SciterDetachElement(he);
      return 0;
    },
    &ctx);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  EXPECT_EQ(drv->count(hwnd, ".x"), 2u);
}

TEST_F(UiKitTable, SetElementHtmlReplacesWithPlacementZeroAndAppendsWithTwo)
{
  ASSERT_TRUE(load("<div id=box><p id=old>old</p></div>"));
  HELEMENT box = byId("box");
  // The second p is left open.
  std::string first = "<p id=n1>one</p><p id=n2>two";  // unclosed: parsed as a browser would
  // Replacing the content removes #old and everything else that was inside the box.
  ASSERT_EQ(api->SciterSetElementHtml(box, reinterpret_cast<const uint8_t *>(first.data()), uint32_t(first.size()),
              UIKIT_SIH_REPLACE_CONTENT),
    UIKIT_OK);
  // The "*" search covers only what lies below box, so box itself is not listed.
  EXPECT_EQ(ids(box, "*"), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(byId("old"), nullptr);
  std::string more = "<p id=n3>three</p>";
  ASSERT_EQ(api->SciterSetElementHtml(box, reinterpret_cast<const uint8_t *>(more.data()), uint32_t(more.size()),
              UIKIT_SIH_APPEND_AFTER_LAST),
    UIKIT_OK);
  EXPECT_EQ(ids(box, "*"), (std::vector<std::string>{"n1", "n2", "n3"}));
  // The serialized form shows the open p closed and every attribute value quoted.
  EXPECT_STREQ(drv->outerHtml(hwnd, "#box"), "<div id=\"box\"><p id=\"n1\">one</p><p id=\"n2\">two</p><p id=\"n3\">three</p></div>");
  // Table rows parse in a table body's context.
  ASSERT_TRUE(load("<table><tbody id=t></tbody></table>"));
  std::string row = "<tr id=r><td>1</td></tr>";
  // Placement 0 replaces the content, like UIKIT_SIH_REPLACE_CONTENT above.
  ASSERT_EQ(api->SciterSetElementHtml(byId("t"), reinterpret_cast<const uint8_t *>(row.data()), uint32_t(row.size()), 0),
    UIKIT_OK);
  // The row stays a tr directly inside the tbody, with its cell.
  EXPECT_EQ(drv->count(hwnd, "tbody > tr#r > td"), 1u);
}

TEST_F(UiKitTable, StateBitsAndTheSingleFocus)
{
  ASSERT_TRUE(load("<input id=a type=checkbox checked><button id=b disabled></button><input id=c>"));
  uint32_t state = 0;
  ASSERT_EQ(api->SciterGetElementState(byId("a"), &state), UIKIT_OK);
  // The checked attribute at load gives exactly the CHECKED bit and no other.
  EXPECT_EQ(state, uint32_t(UIKIT_STATE_CHECKED));
  ASSERT_EQ(api->SciterGetElementState(byId("b"), &state), UIKIT_OK);
  EXPECT_EQ(state, uint32_t(UIKIT_STATE_DISABLED));
  // CURRENT is set and DISABLED cleared in one call, which leaves CURRENT alone.
  EXPECT_EQ(api->SciterSetElementState(byId("b"), UIKIT_STATE_CURRENT, UIKIT_STATE_DISABLED, 1), UIKIT_OK);
  api->SciterGetElementState(byId("b"), &state);
  EXPECT_EQ(state, uint32_t(UIKIT_STATE_CURRENT));
  api->SciterSetElementState(byId("a"), UIKIT_STATE_FOCUS, 0, 0);
  // Focus is single: giving it to c takes it away from a.
  api->SciterSetElementState(byId("c"), UIKIT_STATE_FOCUS, 0, 0);
  api->SciterGetElementState(byId("a"), &state);
  EXPECT_EQ(state & UIKIT_STATE_FOCUS, 0u);
  // Moving focus leaves the checked bits alone, so only a is still checked.
  EXPECT_EQ(drv->count(hwnd, ":checked"), 1u);
}

TEST_F(UiKitTable, CreateAndInsertElementAsFirstChildOfRoot)
{
  ASSERT_TRUE(load("<head></head><body></body>"));
  HELEMENT sink = nullptr;
  // A null text creates an empty element that is not yet in any tree.
  ASSERT_EQ(api->SciterCreateElement("input", nullptr, &sink), UIKIT_OK);
  // Index 0 puts the element before head, as the root's first child.
  ASSERT_EQ(api->SciterInsertElement(sink, root(), 0), UIKIT_OK);
  HELEMENT first = nullptr;
  api->SciterGetNthChild(root(), 0, &first);
  EXPECT_EQ(first, sink);
  HELEMENT withText = nullptr;
  ASSERT_EQ(api->SciterCreateElement("span", u"hello", &withText), UIKIT_OK);
  ASSERT_EQ(api->SciterInsertElement(withText, root(), 99), UIKIT_OK);  // past the end: appended
  uint32_t n = 0;
  api->SciterGetChildrenCount(root(), &n);
  HELEMENT last = nullptr;
  // n is at least 3 here (input, head and body come before the span), so n - 1 cannot wrap around.
  api->SciterGetNthChild(root(), n - 1, &last);
  EXPECT_EQ(last, withText);
  EXPECT_STREQ(drv->text(hwnd, "html > span"), "hello");
  // An element cannot go inside itself.
  EXPECT_EQ(api->SciterInsertElement(root(), sink, 0), UIKIT_INVALID_PARAMETER);
}

TEST_F(UiKitTable, WindowHandlerIsAttachedOnceAndDetached)
{
  ASSERT_TRUE(load("<button id=b>go</button>"));
  struct Seen
  {
    int mouse = 0, behavior = 0;
  } seen;
  // The command word is the first uint32_t of the parameters; events in the sinking phase or
  // already handled are skipped, so each event is counted once per registration.
  auto proc = [](void *tag, HELEMENT, uint32_t group, void *prms) -> int32_t {
    auto *s = static_cast<Seen *>(tag);
    uint32_t cmd = *static_cast<uint32_t *>(prms);
    if (cmd & (UIKIT_SINKING | UIKIT_HANDLED))
      return 0;
    if (group == UIKIT_HANDLE_MOUSE)
      ++s->mouse;
    if (group == UIKIT_HANDLE_BEHAVIOR_EVENT)
      ++s->behavior;
    return 0;
  };
  ASSERT_EQ(api->SciterWindowAttachEventHandler(hwnd, proc, &seen, 0x101), UIKIT_OK);
  // Attaching the same proc and tag a second time adds no second registration: the counts below
  // show each event only once.
  ASSERT_EQ(api->SciterWindowAttachEventHandler(hwnd, proc, &seen, 0x101), UIKIT_OK);
  ASSERT_EQ(drv->click(hwnd, "#b"), UIKIT_OK);
  EXPECT_EQ(seen.mouse, 2);  // down and up; the button takes the click itself
  EXPECT_EQ(seen.behavior, 1);
  // Detaching matches by proc and tag, so the next click reaches no handler and the counts stay
  // put.
  ASSERT_EQ(api->SciterWindowDetachEventHandler(hwnd, proc, &seen), UIKIT_OK);
  drv->click(hwnd, "#b");
  EXPECT_EQ(seen.behavior, 1);
  // Subscribed to behaviour events only: no mouse events arrive.
  api->SciterWindowAttachEventHandler(hwnd, proc, &seen, UIKIT_HANDLE_BEHAVIOR_EVENT);
  drv->click(hwnd, "#b");
  EXPECT_EQ(seen.mouse, 2);
  EXPECT_EQ(seen.behavior, 2);
}

TEST_F(UiKitTable, ControlTypesAndTypedValues)
{
  ASSERT_TRUE(load("<input id=cb type=checkbox><input id=ed value=hello><input id=num type=number value=7>"
                   "<select id=sel><option value=a>A</option><option selected>B</option></select>"
                   "<textarea id=ta>text</textarea><div id=plain></div><button id=btn></button>"));
  struct Case
  {
    const char *id;
    uint32_t control;
    uint32_t valueType;
  } cases[] = {
    {"cb", UIKIT_CTL_CHECKBOX, UIKIT_T_BOOL},
    {"ed", UIKIT_CTL_EDIT, UIKIT_T_STRING},
    {"num", UIKIT_CTL_NUMERIC, UIKIT_T_INT},
    {"sel", UIKIT_CTL_SELECT_SINGLE, UIKIT_T_STRING},
    {"ta", UIKIT_CTL_TEXTAREA, UIKIT_T_STRING},
    {"plain", UIKIT_CTL_NO, UIKIT_T_UNDEFINED},
    {"btn", UIKIT_CTL_BUTTON, UIKIT_T_UNDEFINED},
  };
  for (auto &c : cases)
  {
    uint32_t type = 99;
    ASSERT_EQ(api->SciterControlGetType(byId(c.id), &type), UIKIT_OK) << c.id;
    EXPECT_EQ(type, c.control) << c.id;
    // Each value is started with ValueInit and emptied with ValueClear, so a string read from a
    // control is released before the next loop.
    UiKitValue v;
    api->ValueInit(&v);
    ASSERT_EQ(api->SciterGetValue(byId(c.id), &v), UIKIT_OK) << c.id;
    EXPECT_EQ(v.t, c.valueType) << c.id;
    api->ValueClear(&v);
  }

  UiKitValue v;
  api->ValueInit(&v);
  // A check box's value is its checked bit.
  api->ValueIntDataSet(&v, 1, UIKIT_T_BOOL, 0);
  ASSERT_EQ(api->SciterSetValue(byId("cb"), &v), UIKIT_OK);
  EXPECT_EQ(drv->count(hwnd, "#cb:checked"), 1u);
  // The select's value is its chosen option's value (the text when it has none).
  api->SciterGetValue(byId("sel"), &v);
  const char16_t *chars = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(api->ValueStringData(&v, &chars, &length), UIKIT_VALUE_OK);
  EXPECT_EQ(u8(chars, length), "B");
  // "a" is the first option's value attribute, so setting it picks that option.
  api->ValueStringDataSet(&v, u"a", 1, 0);
  ASSERT_EQ(api->SciterSetValue(byId("sel"), &v), UIKIT_OK);
  api->SciterGetValue(byId("sel"), &v);
  api->ValueStringData(&v, &chars, &length);
  EXPECT_EQ(u8(chars, length), "a");
  // A plain element keeps whatever value it is given, with its type.
  api->ValueFloatDataSet(&v, 2.5, UIKIT_T_FLOAT, 0);
  api->SciterSetValue(byId("plain"), &v);
  api->ValueInit(&v);  // v held a float: nothing to release
  api->SciterGetValue(byId("plain"), &v);
  double d = 0;
  ASSERT_EQ(api->ValueFloatData(&v, &d), UIKIT_VALUE_OK);
  EXPECT_EQ(d, 2.5);
  int32_t i = 0;
  // A float is not read as an int: the call answers UIKIT_VALUE_INCOMPATIBLE_TYPE.
  EXPECT_EQ(api->ValueIntData(&v, &i), UIKIT_VALUE_INCOMPATIBLE_TYPE);
  api->ValueClear(&v);
}

TEST_F(UiKitTable, ValueFunctions)
{
  UiKitValue v;
  ASSERT_EQ(api->ValueInit(&v), UIKIT_VALUE_OK);
  EXPECT_EQ(v.t, uint32_t(UIKIT_T_UNDEFINED));
  int32_t i = 0;
  double d = 0;
  const char16_t *chars = nullptr;
  uint32_t length = 0;
  // An undefined value yields no int.
  EXPECT_NE(api->ValueIntData(&v, &i), UIKIT_VALUE_OK);
  ASSERT_EQ(api->ValueIntDataSet(&v, -42, UIKIT_T_INT, 0), UIKIT_VALUE_OK);
  EXPECT_EQ(v.t, uint32_t(UIKIT_T_INT));
  ASSERT_EQ(api->ValueIntData(&v, &i), UIKIT_VALUE_OK);
  EXPECT_EQ(i, -42);
  EXPECT_NE(api->ValueFloatData(&v, &d), UIKIT_VALUE_OK);
  EXPECT_NE(api->ValueStringData(&v, &chars, &length), UIKIT_VALUE_OK);
  // A bool stores the nonzero 5 as 1, which is what the read below returns.
  ASSERT_EQ(api->ValueIntDataSet(&v, 5, UIKIT_T_BOOL, 0), UIKIT_VALUE_OK);
  EXPECT_EQ(v.t, uint32_t(UIKIT_T_BOOL));
  ASSERT_EQ(api->ValueIntData(&v, &i), UIKIT_VALUE_OK);
  EXPECT_EQ(i, 1);
  // The int setter refuses a string type and answers UIKIT_VALUE_BAD_PARAMETER.
  EXPECT_EQ(api->ValueIntDataSet(&v, 5, UIKIT_T_STRING, 0), UIKIT_VALUE_BAD_PARAMETER);
  ASSERT_EQ(api->ValueFloatDataSet(&v, 0.25, UIKIT_T_FLOAT, 0), UIKIT_VALUE_OK);
  ASSERT_EQ(api->ValueFloatData(&v, &d), UIKIT_VALUE_OK);
  EXPECT_EQ(d, 0.25);
  // Two UTF-16 units: h and é.
  ASSERT_EQ(api->ValueStringDataSet(&v, u"h\u00e9", 2, 0), UIKIT_VALUE_OK);
  EXPECT_EQ(v.t, uint32_t(UIKIT_T_STRING));
  ASSERT_EQ(api->ValueStringData(&v, &chars, &length), UIKIT_VALUE_OK);
  EXPECT_EQ(std::u16string(chars, length), u"h\u00e9");
  ASSERT_EQ(api->ValueStringDataSet(&v, u"again", 5, 0), UIKIT_VALUE_OK);  // the old text is released
  ASSERT_EQ(api->ValueClear(&v), UIKIT_VALUE_OK);
  EXPECT_EQ(v.t, uint32_t(UIKIT_T_UNDEFINED));
}

// Every entry that takes a handle refuses a null, freed or foreign one with its own
// failure answer, without following it (AddressSanitizer sees a freed one read), and
// leaves an out-pointer it clears null. The other arguments are valid, so only the
// handle check can answer.
TEST_F(UiKitTable, EveryEntryRefusesANullFreedOrForeignHandle)
{
  ASSERT_TRUE(load("<div id=a><span id=b>x</span></div>"));
  HELEMENT live = byId("a");
  HELEMENT freed = byId("b");
  ASSERT_EQ(api->Sciter_UseElement(freed), UIKIT_OK);
  ASSERT_EQ(api->SciterDetachElement(freed), UIKIT_OK);
  // Use, detach, then unuse leave b freed, so its handle is stale from here on.
  ASSERT_EQ(api->Sciter_UnuseElement(freed), UIKIT_OK);
  int notAnElement = 0;
  // The four bad element handles are null, freed, the address of a local int and a window handle
  // cast to an element.
  const HELEMENT elements[] = {nullptr, freed, reinterpret_cast<HELEMENT>(&notAnElement),
    reinterpret_cast<HELEMENT>(hwnd)};

  UiKitRect frame{0, 0, 100, 100};
  // A window that is created and then destroyed gives a closed handle; an element handle cast to a
  // window is the foreign one.
  HWINDOW closed = api->SciterCreateWindow(UIKIT_SW_TITLEBAR, &frame, nullptr, nullptr, nullptr);
  ASSERT_NE(closed, nullptr);
  drv->destroyWindow(closed);
  const HWINDOW windows[] = {nullptr, closed, reinterpret_cast<HWINDOW>(live)};

  // The array holds the three bytes of "<p>" plus a terminator, and the calls below pass 3.
  const uint8_t html[] = "<p>";
  std::string text = "<untouched>";
  uint32_t number = 7;
  UiKitValue value{};
  const auto select = [](HELEMENT, void *) -> int32_t { return 0; };
  const auto handler = [](void *, HELEMENT, uint32_t, void *) -> int32_t { return 0; };
  // Calls an entry that hands out a pointer (starting from a non-null one) and checks that
  // it left null there.
  const auto leavesNull = [](auto out, auto call) -> int64_t {
    int32_t r = call(&out);
    EXPECT_EQ(out, nullptr);
    return r;
  };

  struct ElementRow
  {
    const char *entry;
    std::function<int64_t(HELEMENT)> call;
  };
  const ElementRow elementRows[] = {
    {"Sciter_UseElement", [&](HELEMENT he) { return api->Sciter_UseElement(he); }},
    {"Sciter_UnuseElement", [&](HELEMENT he) { return api->Sciter_UnuseElement(he); }},
    {"SciterGetChildrenCount", [&](HELEMENT he) { return api->SciterGetChildrenCount(he, &number); }},
    {"SciterGetNthChild",
      [&](HELEMENT he) {
        return leavesNull(live, [&](HELEMENT *out) { return api->SciterGetNthChild(he, 0, out); });
      }},
    {"SciterGetParentElement",
      [&](HELEMENT he) { return leavesNull(live, [&](HELEMENT *out) { return api->SciterGetParentElement(he, out); }); }},
    {"SciterSetElementText", [&](HELEMENT he) { return api->SciterSetElementText(he, u"x", 1); }},
    {"SciterGetAttributeByNameCB",
      [&](HELEMENT he) { return api->SciterGetAttributeByNameCB(he, "id", receiveText, &text); }},
    {"SciterSetAttributeByName", [&](HELEMENT he) { return api->SciterSetAttributeByName(he, "id", u"x"); }},
    {"SciterGetElementType",
      [&](HELEMENT he) {
        return leavesNull("<untouched>", [&](const char **out) { return api->SciterGetElementType(he, out); });
      }},
    {"SciterGetStyleAttributeCB",
      [&](HELEMENT he) { return api->SciterGetStyleAttributeCB(he, "display", receiveText, &text); }},
    {"SciterSetStyleAttribute", [&](HELEMENT he) { return api->SciterSetStyleAttribute(he, "display", u"none"); }},
    {"SciterUpdateElement", [&](HELEMENT he) { return api->SciterUpdateElement(he, 1); }},
    {"SciterSelectElements", [&](HELEMENT he) { return api->SciterSelectElements(he, "p", select, nullptr); }},
    {"SciterSetElementHtml", [&](HELEMENT he) { return api->SciterSetElementHtml(he, html, 3, 0); }},
    {"SciterGetElementState", [&](HELEMENT he) { return api->SciterGetElementState(he, &number); }},
    {"SciterSetElementState", [&](HELEMENT he) { return api->SciterSetElementState(he, 1, 0, 0); }},
    {"SciterInsertElement (element)", [&](HELEMENT he) { return api->SciterInsertElement(he, live, 0); }},
    {"SciterInsertElement (parent)", [&](HELEMENT he) { return api->SciterInsertElement(live, he, 0); }},
    {"SciterDetachElement", [&](HELEMENT he) { return api->SciterDetachElement(he); }},
    {"SciterSetTimer", [&](HELEMENT he) { return api->SciterSetTimer(he, 10, 1); }},
    {"SciterControlGetType", [&](HELEMENT he) { return api->SciterControlGetType(he, &number); }},
    {"SciterGetValue", [&](HELEMENT he) { return api->SciterGetValue(he, &value); }},
    {"SciterSetValue", [&](HELEMENT he) { return api->SciterSetValue(he, &value); }},
  };
  // Every row is tried with each bad element handle, and each call must answer
  // UIKIT_INVALID_HANDLE.
  for (const ElementRow &row : elementRows)
    for (HELEMENT he : elements)
      EXPECT_EQ(row.call(he), UIKIT_INVALID_HANDLE) << row.entry << " of " << he;

  struct WindowRow
  {
    const char *entry;
    std::function<int64_t(HWINDOW)> call;
    // The expected answer: 0 for the entries whose result is a bool or a size, and
    // UIKIT_INVALID_HWND for the others.
    int64_t refused;
  };
  const WindowRow windowRows[] = {
    {"SciterDataReady", [&](HWINDOW w) { return api->SciterDataReady(w, u"x", html, 3); }, 0},
    {"SciterLoadHtml", [&](HWINDOW w) { return api->SciterLoadHtml(w, html, 3, nullptr); }, 0},
    {"SciterGetMinWidth", [&](HWINDOW w) { return api->SciterGetMinWidth(w); }, 0},
    {"SciterGetMinHeight", [&](HWINDOW w) { return api->SciterGetMinHeight(w, 100); }, 0},
    {"SciterGetRootElement",
      [&](HWINDOW w) { return leavesNull(live, [&](HELEMENT *out) { return api->SciterGetRootElement(w, out); }); },
      UIKIT_INVALID_HWND},
    {"SciterWindowAttachEventHandler",
      [&](HWINDOW w) { return api->SciterWindowAttachEventHandler(w, handler, nullptr, 0); }, UIKIT_INVALID_HWND},
    {"SciterWindowDetachEventHandler",
      [&](HWINDOW w) { return api->SciterWindowDetachEventHandler(w, handler, nullptr); }, UIKIT_INVALID_HWND},
    // No answer: the call only has to leave the handle alone.
    {"SciterSetCallback",
      [&](HWINDOW w) {
        api->SciterSetCallback(w, nullptr, nullptr);
        return 0;
      },
      0},
  };
  for (const WindowRow &row : windowRows)
    for (HWINDOW w : windows)
      EXPECT_EQ(row.call(w), row.refused) << row.entry << " of " << w;

  // Nothing reached the live page or the out-values.
  EXPECT_EQ(text, "<untouched>");
  // number stayed 7, so none of the calls that take it wrote a count or a state into it.
  EXPECT_EQ(number, 7u);
  // The live element still has its id, so SciterSetAttributeByName with a bad handle changed
  // nothing.
  EXPECT_EQ(attr(live, "id"), "a");
}

TEST_F(UiKitTable, NullWindowIsRefused)
{
  // A null window makes SciterLoadHtml answer false.
  EXPECT_FALSE(api->SciterLoadHtml(nullptr, reinterpret_cast<const uint8_t *>("x"), 1, nullptr));
  // Seeded with a non-null value, so the check below shows that the refusal also writes null.
  HELEMENT r = reinterpret_cast<HELEMENT>(1);
  EXPECT_EQ(api->SciterGetRootElement(nullptr, &r), UIKIT_INVALID_HWND);
  EXPECT_EQ(r, nullptr);
  // A null window gives a minimum width of 0.
  EXPECT_EQ(api->SciterGetMinWidth(nullptr), 0u);
  EXPECT_FALSE(api->SciterDataReady(nullptr, u"x", nullptr, 0));
}
}  // namespace
