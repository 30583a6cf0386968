// The application object's event filter, the main menu, the window delegate and the menu actions.
#include "launcher/shell/cocoaApplication.h"
#include "launcher/shell/engineFrontEnd.h"
#include "launcher/shell/shellFunctions.h"
#include "launcher/shell/shellState.h"
#include "platform/app/alert.h"
#include "platform/app/menu.h"

#include <gtest/gtest.h>

namespace
{
struct Report
{
  int kind, code, ch;
  bool operator==(const Report &o) const { return kind == o.kind && code == o.code && ch == o.ch; }
};
std::vector<Report> reports;
int record_input(int kind, int code, int ch)
{
  reports.push_back({kind, code, ch});
  return 0;
}

class EventFilterTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    reports.clear();
    engine_input_hook = record_input;
    app = std::make_unique<Orvek2_App>();
    reports.clear();  // activation at start
  }
  void TearDown() override
  {
    app.reset();
    engine_input_hook = [](int, int, int) { return 0; };
    shell_state().fatalError = false;
  }
  papp::Event event(papp::EventType type, uint16_t code, uint32_t mods = 0, std::string chars = "")
  {
    papp::Event e;
    e.type = type;
    e.keyCode = code;
    e.modifierFlags = mods;
    e.characters = std::move(chars);
    return e;
  }
  std::unique_ptr<Orvek2_App> app;
};

TEST_F(EventFilterTest, KeyDownIsReportedWithItsCharactersAndPassedOn)
{
  app->sendEvent(event(papp::EventType::KeyDown, 0, 0, "a\xC3\xA9z"));
  EXPECT_EQ(reports, (std::vector<Report>{{12, 0, 'a'}, {14, 0xE9, 0}, {14, 'z', 0}}));
  EXPECT_EQ(app->dispatchedEvents(), 1);
  reports.clear();
  app->sendEvent(event(papp::EventType::KeyDown, 122, papp::ModFunction, ""));
  EXPECT_EQ(reports, (std::vector<Report>{{12, 122, 0}}));
  app->sendEvent(event(papp::EventType::KeyUp, 122));
  EXPECT_EQ(reports.back(), (Report{13, 122, 0}));
  EXPECT_EQ(app->dispatchedEvents(), 3);
}

TEST_F(EventFilterTest, ModifierKeysAreReportedAndEveryChangeIsPassedOn)
{
  struct
  {
    uint16_t code;
    uint32_t flags;
    int kind;
  } cases[] = {
    {56, 0x20002, 12}, {56, 0, 13}, {60, 0x20004, 12}, {54, 0x100010, 12}, {55, 0x100008, 12}, {57, 0x10000, 12},
    {58, 0x80020, 12}, {61, 0x80040, 12}, {59, 0x40001, 12}, {63, 0x800000, 12}, {63, 0, 13},
  };
  int passed = 0;
  for (const auto &c : cases)
  {
    reports.clear();
    app->sendEvent(event(papp::EventType::FlagsChanged, c.code, c.flags));
    EXPECT_EQ(reports, (std::vector<Report>{{c.kind, c.code, 0}})) << c.code;
    EXPECT_EQ(app->dispatchedEvents(), ++passed);
  }
  // Right Control: reported nowhere, still passed on.
  reports.clear();
  app->sendEvent(event(papp::EventType::FlagsChanged, 62, 0x42000));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(app->dispatchedEvents(), ++passed);
}

TEST_F(EventFilterTest, UnfilteredDuringAFatalErrorOrAModalBox)
{
  shell_state().fatalError = true;
  app->sendEvent(event(papp::EventType::KeyDown, 1, 0, "s"));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(app->dispatchedEvents(), 1);
  shell_state().fatalError = false;

  setenv("VELKRIN_APP_TERMINAL_BOXES", "0", 1);
  papp::alert_set_answerer([&](const papp::AlertInfo &) {
    app->sendEvent(event(papp::EventType::KeyDown, 2, 0, "d"));
    return 1;
  });
  papp::Alert box;
  box.addButton("OK");
  box.runModal();
  papp::alert_set_answerer(nullptr);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(app->dispatchedEvents(), 2);
}

std::vector<std::string> titles(const papp::Menu &m)
{
  std::vector<std::string> t;
  for (const auto &item : m.items())
    t.push_back(item->separator ? "-" : item->title);
  return t;
}

TEST(MainMenu, ItemsKeysAndTheReloadOption)
{
  papp::Menu *appMenu = nullptr;
  auto bar = build_main_menu("Velkrin", false, &appMenu);
  ASSERT_EQ(bar->size(), 2u);
  ASSERT_NE(appMenu, nullptr);
  EXPECT_EQ(appMenu, bar->item(0).submenu.get());
  EXPECT_EQ(titles(*appMenu), (std::vector<std::string>{"Hide Velkrin", "Hide Others", "Show All", "-", "Quit Velkrin"}));
  EXPECT_EQ(appMenu->item(1).modifierMask, 0x180000u);
  EXPECT_EQ(appMenu->item(4).action, "terminate:");
  EXPECT_EQ(appMenu->item(4).keyEquivalent, "q");
  const papp::Menu &window = *bar->item(1).submenu;
  EXPECT_EQ(window.title(), "Window");
  EXPECT_EQ(titles(window), (std::vector<std::string>{"Minimize", "-", "Show"}));

  auto withReload = build_main_menu("V", true, nullptr);
  const papp::Menu &w2 = *withReload->item(1).submenu;
  EXPECT_EQ(titles(w2), (std::vector<std::string>{"Minimize", "-", "Reload Skin", "-", "Show"}));
  EXPECT_EQ(w2.item(2).keyEquivalent, "\xEF\x9C\x88");
  EXPECT_EQ(w2.item(2).modifierMask, 0u);
  EXPECT_EQ(w2.item(4).keyEquivalent, "o");
  EXPECT_EQ(w2.item(4).modifierMask, uint32_t(papp::ModCommand));
}

TEST(MainMenu, CloseHidesTheWindowAndShowBringsItBack)
{
  Orvek2_App app;
  ClientAppDelegate client;
  app.setDelegate(&client);
  app.setMainMenu(build_main_menu("V", false, nullptr));
  papp::Window main(papp::Rect{0, 0, 400, 300}, papp::WindowTitled | papp::WindowClosable);
  int view = 0;
  main.setContentView(&view);
  AppWindowDelegate closeHides;
  main.setDelegate(&closeHides);
  main.makeKeyAndOrderFront();

  main.performClose();
  EXPECT_FALSE(main.isVisible());
  papp::Event cmdO;
  cmdO.type = papp::EventType::KeyDown;
  cmdO.characters = "o";
  cmdO.modifierFlags = papp::ModCommand;
  EXPECT_TRUE(app.mainMenu()->performKeyEquivalent(cmdO));
  EXPECT_TRUE(main.isVisible());
  EXPECT_TRUE(main.isKeyWindow());

  papp::Event cmdM = cmdO;
  cmdM.characters = "m";
  EXPECT_TRUE(app.mainMenu()->performKeyEquivalent(cmdM));
  EXPECT_TRUE(main.isMiniaturized());
  app.setDelegate(nullptr);
}
}  // namespace
