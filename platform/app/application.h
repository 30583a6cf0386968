// The application object: its delegate and the launching, activation and termination callbacks,
// the event queue taken without waiting, the dispatch of events, actions sent up the responder
// chain, the main menu, hiding and activation, the mouse cursor, the application-modal run of a
// window, and terminate. One instance per process, used on the main thread.
#pragma once

#include "platform/app/event.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace papp
{
class Menu;
struct MenuItem;
class Window;

class AppDelegate
{
public:
  virtual ~AppDelegate() = default;
  virtual void applicationWillFinishLaunching() {}
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
  virtual void applicationWillResignActive() {}
  virtual void applicationDidBecomeActive() {}
  // An action sent up the responder chain; true when the delegate handled it.
  virtual bool performAction(const std::string & /*action*/, MenuItem * /*sender*/) { return false; }
};

class Application
{
public:
  Application();
  virtual ~Application();
  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  // The one application object (null before one was made or after it was destroyed).
  static Application *shared();

  void setDelegate(AppDelegate *d) { delegate_ = d; }
  AppDelegate *delegate() const { return delegate_; }

  // Runs what is due on the run loop (timers, deferred performs), reads the driver channel, and
  // returns the next queued event without waiting.
  std::optional<Event> nextEvent();
  // Dispatches one event: key events to the key window's handler, the rest to the key window
  // too. Subclasses filter here and call this for what they pass on.
  virtual void sendEvent(const Event &e);
  // Counts the events this class dispatched (tests look at it).
  int dispatchedEvents() const { return dispatched_; }

  // Sends an action up the responder chain: the delegate, then the application's own actions
  // ("terminate:", "hide:", "hideOtherApplications:", "unhideAllApplications:"). True when
  // someone handled it.
  bool sendAction(const std::string &action, MenuItem *sender);

  void setMainMenu(std::unique_ptr<Menu> menu);
  Menu *mainMenu() const { return mainMenu_.get(); }
  // The application menu given by the host (part of the main menu).
  void setAppleMenu(Menu *menu) { appleMenu_ = menu; }
  Menu *appleMenu() const { return appleMenu_; }

  void activateIgnoringOtherApps();
  bool isActive() const { return active_; }
  void deactivate();
  void hide();
  void unhide();
  bool isHidden() const { return hidden_; }

  // The mouse cursor (hide/unhide nest like the platform's: shown while the count is 0).
  void hideCursor() { ++cursorHidden_; }
  void unhideCursor() { cursorHidden_ = 0; }
  bool isCursorHidden() const { return cursorHidden_ > 0; }

  // Runs `window` application-modally until stopModalWithCode; while it runs, hasModalWindow()
  // is true and `modal_pump_hook` runs on every pass, besides the run loop's deferred performs
  // (timers wait until the modal run ended). The
  // window's modal answerer (set by the alert that owns it) is what stops the run.
  int runModalForWindow(Window *window, const std::function<void()> &waitForAnswer);
  void stopModalWithCode(int code);
  bool hasModalWindow() const { return modalWindow_ != nullptr; }
  Window *modalWindow() const { return modalWindow_; }

  // Terminate: the delegate's will-terminate callback, then the end of the process through the
  // terminate handler (by default exit with status 0). The handler may return (tests).
  void terminate();
  bool terminating() const { return terminating_; }

  // Run until stop(): waits for events, dispatches them and runs the run loop (the platform's
  // own loop, used until a host takes over with its own).
  void run();
  void stop() { stopped_ = true; }

private:
  AppDelegate *delegate_ = nullptr;
  std::unique_ptr<Menu> mainMenu_;
  Menu *appleMenu_ = nullptr;
  bool active_ = false;
  bool hidden_ = false;
  int cursorHidden_ = 0;
  Window *modalWindow_ = nullptr;
  std::optional<int> modalCode_;
  bool terminating_ = false;
  bool stopped_ = false;
  int dispatched_ = 0;
};

// Called on every pass of an application-modal run (a message box waiting for its answer).
void set_modal_pump_hook(std::function<void()> hook);
// What terminate does after the delegate's callback; returns the previous handler.
std::function<void()> set_terminate_handler(std::function<void()> handler);

// The platform's application start: makes the application object with `make` (the principal
// class), loads the main nib (none: the nib loader is asked for a null name with the
// application as owner), sends the launching callbacks and runs the application. Returns 0
// when the run ends.
int application_main(int argc, char **argv, const std::function<std::unique_ptr<Application>()> &make);
}  // namespace papp
