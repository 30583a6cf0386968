/*
 * Implements the application object around a process-wide pointer that the constructor sets and
 * only the same object's destructor clears. Each pass of the loop takes driver commands, then due
 * run-loop work, then one queued event, which sendEvent hands to the key window. runModalForWindow
 * nests: it saves the outer modal window and code, loops until stopModalWithCode sets a code, and
 * then restores both. The terminate handler and the modal pump hook are function-local statics, so
 * they exist before their first use.
 */
#include "platform/app/application.h"

#include "platform/app/bundle.h"
#include "platform/app/driver.h"
#include "platform/app/menu.h"
#include "platform/app/processInfo.h"
#include "platform/app/runLoop.h"
#include "platform/app/window.h"

#include <cstdlib>

namespace papp
{
namespace
{
Application *sharedApp = nullptr;
std::function<void()> &modalPumpHook()
{
  static std::function<void()> hook;
  return hook;
}
std::function<void()> &terminateHandler()
{
  static std::function<void()> handler = [] { std::exit(0); };
  return handler;
}
}  // namespace

void set_modal_pump_hook(std::function<void()> hook) { modalPumpHook() = std::move(hook); }

std::function<void()> set_terminate_handler(std::function<void()> handler)
{
  // The old handler is moved out before the new one goes in, so the caller gets it back; with an
  // empty handler, terminate returns without ending the process.
  std::function<void()> old = std::move(terminateHandler());
  terminateHandler() = std::move(handler);
  return old;
}

Application::Application() { sharedApp = this; }

Application::~Application()
{
  // A newer Application may already have replaced the shared pointer; it is left alone then.
  if (sharedApp == this)
    sharedApp = nullptr;
}

Application *Application::shared() { return sharedApp; }

std::optional<Event> Application::nextEvent()
{
  // The driver is read first, so a key event posted by one of its commands is returned in this
  // same pass.
  driver_poll();
  run_loop_run_due();
  return take_event();
}

void Application::sendEvent(const Event &e)
{
  ++dispatched_;
  if (Window *key = Window::keyWindow())
    if (key->eventHandler)
      key->eventHandler(e);
}

bool Application::sendAction(const std::string &action, MenuItem *sender)
{
  // The delegate sees every action first, the application's own ones included;
  // "hideOtherApplications:" is claimed as handled but changes nothing.
  if (delegate_ && delegate_->performAction(action, sender))
    return true;
  if (action == "terminate:")
  {
    terminate();
    return true;
  }
  if (action == "hide:")
  {
    hide();
    return true;
  }
  if (action == "hideOtherApplications:")
    return true;
  if (action == "unhideAllApplications:")
  {
    unhide();
    return true;
  }
  return false;
}

void Application::setMainMenu(std::unique_ptr<Menu> menu) { mainMenu_ = std::move(menu); }

void Application::activateIgnoringOtherApps()
{
  // Unhides even when already active; the become-active callback fires only on the change from
  // inactive to active.
  hidden_ = false;
  if (active_)
    return;
  active_ = true;
  if (delegate_)
    delegate_->applicationDidBecomeActive();
}

void Application::deactivate()
{
  if (!active_)
    return;
  // The delegate is told while isActive() still answers true.
  if (delegate_)
    delegate_->applicationWillResignActive();
  active_ = false;
}

void Application::hide()
{
  hidden_ = true;
  deactivate();
}

void Application::unhide() { hidden_ = false; }

int Application::runModalForWindow(Window *window, const std::function<void()> &waitForAnswer)
{
  // The outer run's window and pending code are saved, so a box opened during another modal run
  // hands control back to that run with its state intact.
  Window *outer = modalWindow_;
  std::optional<int> outerCode = modalCode_;
  modalWindow_ = window;
  modalCode_.reset();
  while (!modalCode_)
  {
    if (modalPumpHook())
      modalPumpHook()();
    driver_poll();
    run_loop_run_due(false);
    // Checked again before waiting: the hook, a driver answer or a deferred perform may already
    // have stopped the run, and waiting would only delay the return.
    if (modalCode_)
      break;
    waitForAnswer();
  }
  int code = *modalCode_;
  modalWindow_ = outer;
  modalCode_ = outerCode;
  return code;
}

void Application::stopModalWithCode(int code)
{
  // A stop outside a modal run is dropped rather than kept, so it cannot end a later run early.
  if (modalWindow_)
    modalCode_ = code;
}

void Application::terminate()
{
  terminating_ = true;
  if (delegate_)
    delegate_->applicationWillTerminate();
  if (terminateHandler())
    terminateHandler()();
}

void Application::run()
{
  stopped_ = false;
  // Waits up to 10 ms after an empty pass instead of spinning; post_event wakes the run loop when
  // an event arrives.
  while (!stopped_)
  {
    if (std::optional<Event> e = nextEvent())
      sendEvent(*e);
    else
      run_loop_wait(10);
  }
}

int application_main(int, char **, const std::function<std::unique_ptr<Application>()> &make)
{
  std::unique_ptr<Application> app = make();
  if (!app)
    return 1;
  // Connects before the nib and the launching callbacks, so the driver can already answer boxes
  // they raise.
  driver_connect();
  // The bundle names no main nib: the loader is asked for none, with the application as owner.
  if (!bundle_load_nib_named(nullptr, app.get()))
  {
    system_log("No main nib file could be loaded; the application cannot start");
    return 1;
  }
  // delegate() is read again for each callback, since the first callback may set or change the
  // delegate.
  if (AppDelegate *d = app->delegate())
    d->applicationWillFinishLaunching();
  if (AppDelegate *d = app->delegate())
    d->applicationDidFinishLaunching();
  app->activateIgnoringOtherApps();
  app->run();
  return 0;
}
}  // namespace papp
