// The application object of the launcher with its event filter, the two application delegates,
// the main window's delegate, the main menu, and run_launcher with the launcher's own message
// loop: events taken without waiting, script callbacks and game-project events pumped, the
// self-updater's restart request watched, 50 ms between passes.
#pragma once

#include "platform/app/application.h"
#include "platform/app/window.h"

#include <memory>
#include <string>

class VyTimer;

class Orvek2_AppDelegate;

class Orvek2_App : public papp::Application
{
public:
  Orvek2_App();
  ~Orvek2_App() override;
  void sendEvent(const papp::Event &e) override;

private:
  std::unique_ptr<Orvek2_AppDelegate> ownDelegate_;
};

class Orvek2_AppDelegate : public papp::AppDelegate
{
public:
  Orvek2_AppDelegate();
  ~Orvek2_AppDelegate() override;
  static papp::AppDelegate *sharedAppDelegate();

  void applicationWillFinishLaunching() override;
  // Schedules main() on a zero-second timer.
  void applicationDidFinishLaunching() override;
  // Runs the launcher and ends the process with its exit code.
  void main();
  void applicationWillTerminate() override;
  void applicationWillResignActive() override;
  void applicationDidBecomeActive() override;
};

// The launcher's delegate from the message loop on: quit handling and the menu actions.
class ClientAppDelegate : public papp::AppDelegate
{
public:
  void applicationWillTerminate() override;
  bool performAction(const std::string &action, papp::MenuItem *sender) override;
  void showWindow();
  void minimizeWindow();
  void reloadSkin();
};

// Turns the main window's close button into hiding.
class AppWindowDelegate : public papp::WindowDelegate
{
public:
  bool windowShouldClose(papp::Window &window) override;
};

// The main menu: the application menu (Hide, Hide Others, Show All, Quit) and "Window"
// (Minimize, Reload Skin with the reload option, Show).
std::unique_ptr<papp::Menu> build_main_menu(const std::string &appName, bool reloadOption, papp::Menu **appMenu);

int run_launcher();
bool finish_launcher_init();
void pump_main_thread_work();
void start_restart_request_timer(VyTimer &timer);
void on_3sec_timer();

// The message loop's period of the script tick, in seconds (3; tests of the loop may shorten it).
extern double launcher_tick_interval;
