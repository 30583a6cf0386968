// The scripts' element functions on the page, by id and by CSS selector: state bits, styles,
// attributes, text, HTML (sanitised and raw) and typed values; missing elements.
#include "shellWindowFixture.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/shellServices.h"
#include "launcher/shell/launcherShellServices.h"
#include "launcher/shell/elementFunctions.h"

using namespace shell_test;

namespace
{
const char kPage[] = "<html><body>"
                     "<button id=a class=k>a</button><button id=b class=k>b</button><button id=c>c</button>"
                     "<p id=t>text</p><div id=h><i>old</i></div>"
                     "<input id=box type=checkbox><input id=edit value=start>"
                     "<input id=num type=number value=7><p id=caf\xC3\xA9>x</p>"
                     "</body></html>";
}  // namespace

TEST_F(ShellWindow, StatesByIdAndBySelector)
{
  open(kPage);
  disable_element("a");  // an id
  EXPECT_FALSE(is_element_enabled("a"));
  EXPECT_TRUE(is_element_enabled("b"));
  enable_element("#a");  // the same element through a selector
  EXPECT_TRUE(is_element_enabled("a"));
  disable_element(".k");  // every element of the class
  EXPECT_FALSE(is_element_enabled("a"));
  EXPECT_FALSE(is_element_enabled("b"));
  EXPECT_TRUE(is_element_enabled("c"));
  check_element("box");
  EXPECT_TRUE(is_element_checked("box"));
  EXPECT_EQ(drv->count(hwnd, "#box:checked"), 1u);
  uncheck_element("box");
  EXPECT_FALSE(is_element_checked("box"));
  set_control_state("c", UIKIT_STATE_CURRENT | UIKIT_STATE_CHECKED, 0);
  EXPECT_EQ(get_control_state("c") & 0x60, 0x60);
  set_control_state("c", 0, UIKIT_STATE_CHECKED);
  EXPECT_EQ(get_control_state("c") & 0x60, 0x20);

  // Missing elements: readers answer their defaults, the lookup logs.
  LogCapture log;
  EXPECT_TRUE(is_element_enabled("nothing"));
  EXPECT_FALSE(is_element_checked("nothing"));
  EXPECT_EQ(get_control_state("nothing"), 0);
  EXPECT_FALSE(element_exists("nothing"));
  EXPECT_TRUE(element_exists("a"));
  disable_element("nothing");
  disable_element(".none");
  disable_element("#a[");  // a selector the kit refuses
  std::string lines = log.text();
  EXPECT_NE(lines.find("DOM element nothing not found"), std::string::npos);
  EXPECT_NE(lines.find("No DOM elements matching selector .none"), std::string::npos);
  EXPECT_NE(lines.find("No DOM elements matching selector #a["), std::string::npos);
  // An id with a character outside ASCII is a selector.
  disable_element("caf\xC3\xA9");
  EXPECT_NE(log.text().find("No DOM elements matching selector caf\xC3\xA9"), std::string::npos);
}

TEST_F(ShellWindow, StylesVisibilityAndAttributes)
{
  open(kPage);
  hide_element(".k");
  EXPECT_STREQ(drv->style(hwnd, "#a", "visibility"), "hidden");
  EXPECT_FALSE(is_element_visible("a"));
  EXPECT_FALSE(is_element_visible("b"));
  show_element("a");
  EXPECT_TRUE(is_element_visible("a"));
  display_element("c", false);
  EXPECT_STREQ(drv->style(hwnd, "#c", "display"), "none");
  EXPECT_FALSE(is_element_visible("c"));
  display_element("c", true);
  EXPECT_STREQ(drv->style(hwnd, "#c", "display"), "block");
  EXPECT_TRUE(is_element_visible("c"));
  EXPECT_TRUE(is_element_visible("nothing"));
  set_style_attribute("t", "color", "green");
  EXPECT_STREQ(drv->style(hwnd, "#t", "color"), "green");

  set_element_attribute(".k", "title", "n\xC3\xA4me");
  EXPECT_STREQ(drv->attribute(hwnd, "#a", "title"), "n\xC3\xA4me");
  EXPECT_STREQ(drv->attribute(hwnd, "#b", "title"), "n\xC3\xA4me");
  EXPECT_EQ(drv->attribute(hwnd, "#c", "title"), nullptr);
}

TEST_F(ShellWindow, TextAndHtmlWithBothPlacements)
{
  scripts({"exit", "minimize"});
  open(kPage);
  set_element_text("t", "caf\xC3\xA9 <b>not bold</b>");
  EXPECT_EQ(text("#t"), "caf\xC3\xA9 <b>not bold</b>");
  EXPECT_EQ(drv->count(hwnd, "#t b"), 0u);
  set_element_text("t", "");
  EXPECT_EQ(text("#t"), "");
  set_element_text("nothing", "x");
  set_element_text("t", nullptr);

  // setHtml: the markup stays, event attributes and active elements go. The element holds
  // outside content from then on, which the kit keeps inside its box; the markup cannot mark
  // an element of its own so.
  EXPECT_EQ(drv->attribute(hwnd, "#h", UIKIT_OUTSIDE_CONTENT), nullptr);
  set_element_html("h", "<i id=old>old</i>");
  set_element_html("h", "<b id=safe onClick=exit onmouseover=minimize class=x data-uk-outside data-uk-own>news</b>"
                        "<script>x()</script><iframe src=x></iframe>");
  EXPECT_NE(drv->attribute(hwnd, "#h", UIKIT_OUTSIDE_CONTENT), nullptr);
  EXPECT_EQ(drv->count(hwnd, "[data-uk-outside]"), 1u);
  EXPECT_EQ(drv->count(hwnd, "[data-uk-own]"), 0u);
  EXPECT_EQ(drv->count(hwnd, "#h #old"), 0u);
  EXPECT_EQ(drv->count(hwnd, "#h b.x"), 1u);
  EXPECT_EQ(drv->attribute(hwnd, "#safe", "onClick"), nullptr);
  EXPECT_EQ(drv->attribute(hwnd, "#safe", "onmouseover"), nullptr);
  EXPECT_EQ(drv->count(hwnd, "#h script"), 0u);
  EXPECT_EQ(drv->count(hwnd, "#h iframe"), 0u);
  drv->click(hwnd, "#safe");
  EXPECT_TRUE(calls.empty());

  // The carousel appends after the last child (placement 2): covered with the behaviours.
}

TEST_F(ShellWindow, TypedValues)
{
  open(kPage);
  set_value_str("edit", "hello \xC3\xA9");
  EXPECT_STREQ(get_value_str("edit", "def"), "hello \xC3\xA9");
  ElementValue v = get_element_value("edit");
  EXPECT_EQ(v.kind, 3);
  EXPECT_STREQ(v.stringValue, "hello \xC3\xA9");

  set_value_int("num", 42);
  EXPECT_EQ(get_value_int("num", -1), 42);
  v = get_element_value("num");
  EXPECT_EQ(v.kind, 1);
  EXPECT_EQ(v.intValue, 42);

  set_value_real("num", 2.5f);
  EXPECT_FLOAT_EQ(get_value_real("num", -1.f), 2.5f);
  v = get_element_value("num");
  EXPECT_EQ(v.kind, 2);
  EXPECT_FLOAT_EQ(v.floatValue, 2.5f);

  set_value_bool("box", true);
  EXPECT_TRUE(get_value_bool("box", false));
  EXPECT_TRUE(is_element_checked("box"));
  v = get_element_value("box");
  EXPECT_EQ(v.kind, 4);
  EXPECT_TRUE(v.boolValue);
  set_value_bool("box", false);
  EXPECT_FALSE(get_value_bool("box", true));
  // A check box's value is no string: the default comes back.
  EXPECT_STREQ(get_value_str("box", "dflt"), "dflt");

  // Missing elements: defaults, kind 0, setters do nothing.
  EXPECT_STREQ(get_value_str("nothing", "d"), "d");
  EXPECT_EQ(get_value_int("nothing", 9), 9);
  EXPECT_FLOAT_EQ(get_value_real("nothing", 1.5f), 1.5f);
  EXPECT_TRUE(get_value_bool("nothing", true));
  EXPECT_EQ(get_element_value("nothing").kind, 0);
  set_value_str("nothing", "x");
  set_value_int("nothing", 1);
}

TEST_F(ShellWindow, ExitAndCaption)
{
  open(kPage);
  set_caption("");
  set_caption("Velkrin");
  EXPECT_EQ(titles, (std::vector<std::string>{"Velkrin"}));
  exit_launcher();
  EXPECT_EQ(terminations, 1);
}

TEST_F(ShellWindow, ScriptApiReadsPageValuesThroughTheShellServices)
{
  open("<input id=seeding_on type=checkbox checked><select id=curCircuitSel><option value=eu selected>EU</option>"
       "<option value=us>US</option></select>");
  ShellServices before = shell_services();
  ShellServices services;
  add_element_services(services);
  install_shell_services(services);
  EXPECT_TRUE(shell_services().isChecked("seeding_on"));
  EXPECT_FALSE(shell_services().isChecked("nothing"));
  EXPECT_EQ(shell_services().getValueStr("curCircuitSel", "def"), "eu");
  drv->select(hwnd, "#curCircuitSel", "us");
  EXPECT_EQ(shell_services().getValueStr("curCircuitSel", "def"), "us");
  EXPECT_EQ(shell_services().getValueStr("nothing", "def"), "def");
  install_shell_services(before);
}

// The element functions as the scripts call them (registered from the launcher's native table):
// by id and by selector, results, and refused argument kinds.
TEST_F(ShellWindow, ScriptFunctionsByIdAndSelectorWithTheirArgumentChecks)
{
  scripts({});
  open(kPage);
  const std::string BAD = "ERR:Incorrect function argument";
  struct Case
  {
    const char *expr;
    std::string result;
  } cases[] = {
    {"disable(\"a\")", "null"},
    {"isEnabled(\"a\")", "false"},
    {"enable(\"#a\")", "null"},
    {"isEnabled(\"a\")", "true"},
    {"disable(\".k\")", "null"},
    {"isEnabled(\"b\")", "false"},
    {"isEnabled(\"c\")", "true"},
    {"check(\"box\")", "null"},
    {"isChecked(\"box\")", "true"},
    {"getControlState(\"box\") & STATE_CHECKED", "64"},
    {"uncheck(\"#box\")", "null"},
    {"isChecked(\"box\")", "false"},
    {"setControlState(\"c\", STATE_CURRENT, 0)", "null"},
    {"getControlState(\"c\") & STATE_CURRENT", "32"},
    {"setControlState(\"c\", 0, STATE_CURRENT)", "null"},
    {"getControlState(\"nothing\")", "0"},
    {"hide(\"t\")", "null"},
    {"isVisible(\"t\")", "false"},
    {"show(\"t\")", "null"},
    {"display(\"t\", false)", "null"},
    {"isVisible(\"t\")", "false"},
    {"display(\"t\", 1)", "null"},
    {"isVisible(\"t\")", "true"},
    {"setStyleAttribute(\"#t\", \"color\", \"blue\")", "null"},
    {"exists(\"t\")", "true"},
    {"exists(\"nothing\")", "false"},
    {"setText(\"t\", \"plain <b>text</b>\")", "null"},
    {"setTextRaw(\"t\", \"raw text\")", "null"},
    {"setHtml(\"h\", \"<u id=u1 onClick=exit>u</u>\")", "null"},
    {"setHtmlRaw(\"h\", \"<s id=s1 onClick=exit>s</s><form><input name=pass></form>\")", "null"},
    {"setAttribute(\".k\", \"title\", \"t1\")", "null"},
    {"setAttributeRaw(\"c\", \"title\", \"t2\")", "null"},
    {"setValueStr(\"edit\", \"typed\")", "null"},
    {"getValueStr(\"edit\", \"d\")", "typed"},
    {"getValueStr(\"box\", \"d\")", "d"},
    {"setValueInt(\"num\", 12)", "null"},
    {"getValueInt(\"num\", -1)", "12"},
    {"setValueReal(\"num\", 1.5)", "null"},
    {"getValueReal(\"num\", 0.0)", "1.5"},
    {"setValueBool(\"box\", true)", "null"},
    {"getValueBool(\"box\", false)", "true"},
    {"getValueInt(\"nothing\", 7)", "7"},
    {"setCaption(\"Title\")", "null"},
    // Wrong argument kinds are refused before the function runs.
    {"enable(5)", BAD},
    {"enable()", BAD},
    {"isChecked(null)", BAD},
    {"setControlState(\"a\", \"x\", 0)", BAD},
    {"display(\"a\", \"yes\")", BAD},
    {"setHtml(\"h\", 5)", BAD},
    {"setText(\"t\")", BAD},
    {"setStyleAttribute(\"a\", \"color\", null)", BAD},
    {"setValueInt(\"num\", \"12\")", BAD},
    {"setValueReal(\"num\", true)", BAD},
    {"getValueStr(\"edit\", 5)", BAD},
    {"getValueBool(\"box\", \"x\")", BAD},
    {"setCaption(1)", BAD},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.expr), c.result) << c.expr;
  // What the calls did to the page.
  EXPECT_STREQ(drv->style(hwnd, "#t", "color"), "blue");
  EXPECT_EQ(text("#t"), "raw text");
  // setHtmlRaw's text comes from the script, which builds it from outside texts: it is
  // checked the same way.
  EXPECT_EQ(drv->count(hwnd, "#h #s1"), 1u);
  EXPECT_EQ(drv->attribute(hwnd, "#s1", "onClick"), nullptr);
  EXPECT_EQ(drv->count(hwnd, "#h form, #h input"), 0u);
  EXPECT_STREQ(drv->attribute(hwnd, "#a", "title"), "t1");
  EXPECT_STREQ(drv->attribute(hwnd, "#b", "title"), "t1");
  EXPECT_STREQ(drv->attribute(hwnd, "#c", "title"), "t2");
  EXPECT_EQ(titles, (std::vector<std::string>{"Title"}));
  // setHtml took the markup and left the event attribute out.
  EXPECT_EQ(eval("setHtml(\"h\", \"<u id=u1 onClick=exit>u</u>\")"), "null");
  EXPECT_EQ(drv->count(hwnd, "#h #u1"), 1u);
  EXPECT_EQ(drv->attribute(hwnd, "#u1", "onClick"), nullptr);
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(eval("exit()"), "null");
  EXPECT_EQ(terminations, 1);
  // isVisible false and the refused setValueReal left the float alone.
  EXPECT_EQ(eval("getValueReal(\"num\", 0.0)"), "1.5");
}

// The type-dispatching setValue and getValue as the scripts call them, through the shell's
// element services: each script type reaches its typed setter, each value kind comes back as
// its script type, other types and kinds change nothing and read as null.
TEST_F(ShellWindow, ScriptValuesByTheirTypeThroughTheShellServices)
{
  ShellServices before = shell_services();
  ShellServices services;
  add_element_services(services);
  install_shell_services(services);
  scripts({});
  open(kPage);
  struct Case
  {
    const char *expr, *result;
  } cases[] = {
    {"setValue(\"edit\", \"typed \\u00e9\")", "null"},
    {"getValue(\"edit\", null)", "typed \xC3\xA9"},
    {"typeof getValue(\"edit\", null)", "string"},
    {"setValue(\"num\", 12)", "null"},
    {"getValue(\"num\", null)", "12"},
    {"typeof getValue(\"num\", null)", "integer"},
    {"setValue(\"num\", 2.5)", "null"},
    {"getValue(\"num\", 0)", "2.5"},
    {"setValue(\"box\", true)", "null"},
    {"getValue(\"box\", 0)", "true"},
    {"isChecked(\"box\")", "true"},
    {"setValue(\"box\", false)", "null"},
    {"getValue(\"box\", 0)", "false"},
    {"setValue(\"edit\", [1])", "null"},   // an array: nothing changes
    {"setValue(\"edit\", null)", "null"},
    {"getValue(\"edit\", null)", "typed \xC3\xA9"},
    {"getValue(\"nothing\", 1)", "null"},
    {"setValue(\"nothing\", 1)", "null"},
    {"getValue(7, 1)", "ERR:Incorrect function argument"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.expr), c.result) << c.expr;
  install_shell_services(before);
}

// restartLauncher from the script: the restart flag is raised, then what exit does.
TEST_F(ShellWindow, ScriptRestartRaisesTheFlagAndExits)
{
  ShellServices before = shell_services();
  install_launcher_shell_services();
  scripts({});
  open(kPage);
  launcher_state().restart = false;
  EXPECT_EQ(eval("restartLauncher()"), "null");
  EXPECT_TRUE(launcher_state().restart.load());
  EXPECT_EQ(terminations, 1);
  launcher_state().restart = false;
  install_shell_services(before);
}
