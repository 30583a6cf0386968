// Menus with key equivalents and actions up the responder chain; the window model.
#include "platform/app/application.h"
#include "platform/app/menu.h"
#include "platform/app/window.h"

#include <gtest/gtest.h>

namespace
{
// A key-down event carrying the given characters and modifier flags, used to probe key
// equivalents.
papp::Event keyDown(const std::string &chars, uint32_t mods)
{
  papp::Event e;
  e.type = papp::EventType::KeyDown;
  e.characters = chars;
  e.modifierFlags = mods;
  return e;
}

struct RecordingDelegate : papp::AppDelegate
{
  std::vector<std::string> actions;
  int terminated = 0;
  // Records every action it is sent except "terminate:", which it declines so the application
  // handles the quit itself.
  bool performAction(const std::string &action, papp::MenuItem *) override
  {
    if (action == "terminate:")
      return false;  // left to the application
    actions.push_back(action);
    return true;
  }
  void applicationWillTerminate() override { ++terminated; }
};

TEST(PlatformMenu, KeyEquivalentsMatchCharactersAndModifiersExactly)
{
  papp::Application app;
  RecordingDelegate d;
  app.setDelegate(&d);
  int terminates = 0;
  // set_terminate_handler returns the previous handler, which is put back at the end of the test.
  auto old = papp::set_terminate_handler([&] { ++terminates; });

  papp::Menu bar;
  auto sub = std::make_unique<papp::Menu>("App");
  sub->addItem("Hide", "hide:", "h");
  // Both items use "h"; the only difference is the modifier mask, so a match needs the exact set:
  // Command alone picks "Hide", Command+Option picks "Hide Others", and no modifiers or
  // Command+Shift match nothing.
  sub->addItem("Hide Others", "hideOtherApplications:", "h").modifierMask = papp::ModCommand | papp::ModOption;
  sub->addSeparator();
  sub->addItem("Reload", "reloadSkin:", "\xEF\x9C\x88").modifierMask = 0;  // F5, no modifiers
  sub->addItem("Quit", "terminate:", "q");
  bar.addItem("", "", "").setSubmenu(std::move(sub));

  EXPECT_EQ(bar.findKeyEquivalent(keyDown("h", papp::ModCommand))->title, "Hide");
  EXPECT_EQ(bar.findKeyEquivalent(keyDown("h", papp::ModCommand | papp::ModOption))->title, "Hide Others");
  EXPECT_EQ(bar.findKeyEquivalent(keyDown("h", 0)), nullptr);
  EXPECT_EQ(bar.findKeyEquivalent(keyDown("h", papp::ModCommand | papp::ModShift)), nullptr);
  // A function key carries the function flag, which key equivalents do not look at.
  EXPECT_EQ(bar.findKeyEquivalent(keyDown("\xEF\x9C\x88", papp::ModFunction))->title, "Reload");
  papp::Event up = keyDown("q", papp::ModCommand);
  up.type = papp::EventType::KeyUp;
  // A key-up event never matches, even with the right characters and modifiers.
  EXPECT_EQ(bar.findKeyEquivalent(up), nullptr);

  // A matched item's action goes to the delegate first; for "q" the delegate declines
  // "terminate:", so the application terminates, which calls applicationWillTerminate and the
  // terminate handler once each.
  EXPECT_TRUE(bar.performKeyEquivalent(keyDown("\xEF\x9C\x88", 0)));
  EXPECT_EQ(d.actions, std::vector<std::string>{"reloadSkin:"});
  EXPECT_TRUE(bar.performKeyEquivalent(keyDown("q", papp::ModCommand)));
  EXPECT_EQ(d.terminated, 1);
  EXPECT_EQ(terminates, 1);
  EXPECT_TRUE(app.terminating());
  EXPECT_FALSE(bar.performKeyEquivalent(keyDown("x", papp::ModCommand)));
  papp::set_terminate_handler(old);
}

TEST(PlatformMenu, HideAndShowAllAreTheApplicationsOwnActions)
{
  papp::Application app;
  app.activateIgnoringOtherApps();
  // "hide:" and "unhideAllApplications:" are handled by the application with no delegate set;
  // hiding also makes it inactive, and an unknown action returns false.
  EXPECT_TRUE(app.sendAction("hide:", nullptr));
  EXPECT_TRUE(app.isHidden());
  EXPECT_FALSE(app.isActive());
  EXPECT_TRUE(app.sendAction("unhideAllApplications:", nullptr));
  EXPECT_FALSE(app.isHidden());
  EXPECT_FALSE(app.sendAction("noSuchAction:", nullptr));
}

struct KeepOpen : papp::WindowDelegate
{
  // Counts close requests and refuses every one of them.
  int asked = 0;
  bool windowShouldClose(papp::Window &) override
  {
    ++asked;
    return false;
  }
};

TEST(PlatformWindow, FrameContentAndTitleBar)
{
  papp::Window w(papp::Rect{10, 20, 800, 600}, papp::WindowTitled | papp::WindowClosable);
  int view = 0;
  EXPECT_EQ(papp::Window::forContentView(&view), nullptr);
  w.setContentView(&view);
  EXPECT_EQ(papp::Window::forContentView(&view), &w);
  // The title bar adds 22 to the height: 600 of content makes a frame of 622, and the content
  // frame starts at 0,0.
  EXPECT_EQ(w.frame(), (papp::Rect{10, 20, 800, 622}));
  EXPECT_EQ(w.contentViewFrame(), (papp::Rect{0, 0, 800, 600}));
  // A borderless window has no title bar; turning the title bar on keeps the content area.
  w.setStyleMask(papp::WindowBorderless);
  EXPECT_EQ(w.frame().height, 600);
  w.setStyleMask(papp::WindowTitled | papp::WindowClosable | papp::WindowMiniaturizable);
  EXPECT_EQ(w.contentViewFrame().height, 600);
  // Setting the frame takes the title bar off the content, 200 - 22 = 178; a frame shorter than
  // the bar gives a content height of 0, and only the call with true counts as a display.
  w.setFrame(papp::Rect{0, 0, 300, 200}, true);
  EXPECT_EQ(w.contentViewFrame(), (papp::Rect{0, 0, 300, 178}));
  EXPECT_EQ(w.displayCount(), 1);
  w.setFrame(papp::Rect{0, 0, 300, 10}, false);
  EXPECT_EQ(w.contentViewFrame().height, 0);
  EXPECT_EQ(w.displayCount(), 1);
}

TEST(PlatformWindow, CloseHidesUnlessTheDelegateRefusesAndKeyFollowsVisibility)
{
  papp::Window a(papp::Rect{0, 0, 100, 100}, papp::WindowTitled);
  papp::Window b(papp::Rect{0, 0, 100, 100}, papp::WindowTitled);
  // A new window stays hidden until it is ordered front, and making a second window key takes key
  // status from the first.
  EXPECT_FALSE(a.isVisible());
  a.makeKeyAndOrderFront();
  EXPECT_TRUE(a.isKeyWindow());
  b.makeKeyAndOrderFront();
  EXPECT_FALSE(a.isKeyWindow());
  EXPECT_EQ(papp::Window::keyWindow(), &b);

  KeepOpen keep;
  b.setDelegate(&keep);
  // A delegate that refuses is asked once and the window stays visible; with no delegate, closing
  // hides the window and leaves no key window.
  b.performClose();
  EXPECT_EQ(keep.asked, 1);
  EXPECT_TRUE(b.isVisible());
  b.setDelegate(nullptr);
  b.performClose();
  EXPECT_FALSE(b.isVisible());
  EXPECT_EQ(papp::Window::keyWindow(), nullptr);
  // The window is hidden, not destroyed: it can come back.
  b.makeKeyAndOrderFront();
  EXPECT_TRUE(b.isVisible());
  // Miniaturizing takes key status away from the window, and deminiaturizing clears the
  // miniaturized state.
  b.miniaturize();
  EXPECT_TRUE(b.isMiniaturized());
  EXPECT_FALSE(b.isKeyWindow());
  b.deminiaturize();
  EXPECT_FALSE(b.isMiniaturized());
}
}  // namespace
