/*
 * Runs the launcher inside the platform application. Orvek2_App filters every event and reports
 * keys, modifiers and typed characters to engine_input_hook before passing them on. Its own
 * delegate starts run_launcher once launching finishes, then quits with the returned code.
 * run_launcher initializes, hands the application to ClientAppDelegate for menu actions and
 * termination, builds the menu and shows the main window. It then spins its own loop until
 * launcher_state().quit is set: drain queued events, pump main-thread work, watch for the restart
 * request, and pause.
 */
#include "launcher/shell/cocoaApplication.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/shell/engineFrontEnd.h"
#include "launcher/shell/launcherExit.h"
#include "launcher/shell/launcherInit.h"
#include "launcher/shell/pageLiveView.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/scriptApiCalls.h"
#include "launcher/shell/selfUpdater.h"
#include "launcher/shell/shellFunctions.h"
#include "launcher/shell/shellState.h"
#include "launcher/shell/steamLoader.h"
#include "launcher/shell/uiKitPump.h"
#include "platform/app/bundle.h"
#include "platform/app/menu.h"
#include "platform/app/processInfo.h"
#include "platform/app/runLoop.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyTimer.h"

#include <chrono>
#include <thread>

// Read only when the loop schedules its repeating tick, so a change after that point has no effect
// on a running loop.
double launcher_tick_interval = 3.0;

namespace
{
// Pairs a key code with its bit in the event's modifierFlags; a set bit means the key went down.
struct KeyFlag
{
  uint16_t keyCode;
  uint32_t flag;
};
// Modifier keys reported from flags-changed events, with the flag bit that tells press from release.
const KeyFlag kModifierKeys[] = {
  {54, 0x10}, {55, 0x8}, {56, 0x2}, {57, 0x10000}, {58, 0x20}, {59, 0x1}, {60, 0x4}, {61, 0x40}, {63, 0x800000},
};

// The code point of the first UTF-8 character of a text, and the rest.
int first_char(const std::string &s, size_t &pos)
{
  // s[pos] is read unchecked, so pos must be below s.size(). The lead byte sets the length, and
  // anything else counts as one byte of its own value. Example: 0xC3 0xA9 gives len 2, cp 3, then
  // (3 << 6) | 0x29 = 0xE9.
  unsigned char c = (unsigned char)s[pos];
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  int cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int i = 1; i < len && pos + size_t(i) < s.size(); ++i)
    cp = (cp << 6) | ((unsigned char)s[pos + size_t(i)] & 0x3F);
  // On a truncated sequence pos can pass s.size(); callers test with <, so their loops still end.
  pos += size_t(len);
  return cp;
}

// One to three bytes chosen by range; for example 0xE9 becomes 0xC3 0xA9.
std::string utf8_of(int cp)
{
  std::string s;
  if (cp < 0x80)
    s += char(cp);
  else if (cp < 0x800)
    s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
  else
    s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
  return s;
}

std::string application_name()
{
  // The stand-in's bundles carry no information dictionary: the process name stands in.
  return papp::process_name();
}

// Kept at namespace scope so the pointer given to setDelegate outlives run_launcher.
std::unique_ptr<ClientAppDelegate> clientDelegate;
// The main window keeps a pointer to this delegate, so it needs static lifetime.
AppWindowDelegate mainWindowDelegate;
}  // namespace

// ---- Orvek2_App ---------------------------------------------------------------------------

Orvek2_App::Orvek2_App() : ownDelegate_(new Orvek2_AppDelegate())
{
  setDelegate(ownDelegate_.get());
  activateIgnoringOtherApps();
}

Orvek2_App::~Orvek2_App()
{
  // Cleared before the owned delegate is destroyed, so the application never points at a freed
  // delegate.
  setDelegate(nullptr);
  ownDelegate_.reset();
}

void Orvek2_App::sendEvent(const papp::Event &e)
{
  // With a fatal error or a modal window up, the engine hears nothing and the base class gets the
  // event unchanged.
  if (shell_state().fatalError.load() || hasModalWindow())
  {
    papp::Application::sendEvent(e);
    return;
  }
  switch (e.type)
  {
    case papp::EventType::FlagsChanged:
      // Only the listed key codes are reported; other modifier changes go straight on.
      for (const KeyFlag &k : kModifierKeys)
        if (k.keyCode == e.keyCode)
        {
          engine_input_hook((e.modifierFlags & k.flag) ? ENGINE_INPUT_KEY_DOWN : ENGINE_INPUT_KEY_UP, e.keyCode, 0);
          break;
        }
      // Every modifier change is passed on, right Control included.
      papp::Application::sendEvent(e);
      return;
    case papp::EventType::KeyUp:
      engine_input_hook(ENGINE_INPUT_KEY_UP, e.keyCode, 0);
      papp::Application::sendEvent(e);
      return;
    case papp::EventType::KeyDown:
    {
      // The first character rides with the key-down report (0 when there is none). Any further
      // characters, as in composed text, go one by one as ENGINE_INPUT_CHAR.
      size_t pos = 0;
      int ch = e.characters.empty() ? 0 : first_char(e.characters, pos);
      engine_input_hook(ENGINE_INPUT_KEY_DOWN, e.keyCode, ch);
      while (pos < e.characters.size())
        engine_input_hook(ENGINE_INPUT_CHAR, first_char(e.characters, pos), 0);
      // Reported, then passed on, so the page gets its typing.
      papp::Application::sendEvent(e);
      return;
    }
    default: papp::Application::sendEvent(e); return;
  }
}

// ---- Orvek2_AppDelegate -------------------------------------------------------------------

Orvek2_AppDelegate::Orvek2_AppDelegate() { log_checkpoint(__FILE__, __LINE__); }
Orvek2_AppDelegate::~Orvek2_AppDelegate() { log_checkpoint(__FILE__, __LINE__); }

// Returns whichever delegate the application has now, ClientAppDelegate once run_launcher has
// swapped it in; null without a shared application.
papp::AppDelegate *Orvek2_AppDelegate::sharedAppDelegate()
{
  papp::Application *app = papp::Application::shared();
  return app ? app->delegate() : nullptr;
}

void Orvek2_AppDelegate::applicationWillFinishLaunching() { log_checkpoint(__FILE__, __LINE__); }

void Orvek2_AppDelegate::applicationDidFinishLaunching()
{
  log_checkpoint(__FILE__, __LINE__);
  // Deferred to a timer instead of called here, so main runs from the run loop.
  papp::schedule_timer(0, false, [this] { main(); });
}

// run_launcher blocks in its own message loop; its exit code is passed to quit_program.
void Orvek2_AppDelegate::main()
{
  log_checkpoint(__FILE__, __LINE__);
  int code = run_launcher();
  log_checkpoint(__FILE__, __LINE__);
  quit_program(code);
}

void Orvek2_AppDelegate::applicationWillTerminate() { log_checkpoint(__FILE__, __LINE__); }

void Orvek2_AppDelegate::applicationWillResignActive()
{
  log_checkpoint(__FILE__, __LINE__);
  // Activation is reported as 0 here and 1 when the application becomes active again.
  engine_input_hook(ENGINE_INPUT_ACTIVATE, 0, 0);
}

void Orvek2_AppDelegate::applicationDidBecomeActive()
{
  log_checkpoint(__FILE__, __LINE__);
  if (papp::Application *app = papp::Application::shared())
  {
    app->unhide();
    // There is no engine window, which counts as not windowed: the cursor is hidden.
    if (!shell_state().fatalError.load())
      app->hideCursor();
  }
  engine_input_hook(ENGINE_INPUT_ACTIVATE, 1, 0);
}

// ---- ClientAppDelegate and the window delegate --------------------------------------------

void ClientAppDelegate::applicationWillTerminate() { launcher_will_terminate(); }

// Handles exactly three actions and returns false for any other.
bool ClientAppDelegate::performAction(const std::string &action, papp::MenuItem *)
{
  if (action == "showWindow:")
    showWindow();
  else if (action == "minimizeWindow:")
    minimizeWindow();
  else if (action == "reloadSkin:")
    reloadSkin();
  else
    return false;
  return true;
}

void ClientAppDelegate::showWindow()
{
  if (papp::Window *w = shell_main_window())
    w->makeKeyAndOrderFront();
  if (papp::Application *app = papp::Application::shared())
    app->activateIgnoringOtherApps();
}

void ClientAppDelegate::minimizeWindow()
{
  if (papp::Window *w = shell_main_window())
    w->miniaturize();
}

void ClientAppDelegate::reloadSkin() { reload_launcher_skin(); }

bool AppWindowDelegate::windowShouldClose(papp::Window &window)
{
  // The window is only hidden and the close refused, so showWindow can bring the same window back.
  window.orderOut();
  return false;
}

// ---- menus ----------------------------------------------------------------------------------

std::unique_ptr<papp::Menu> build_main_menu(const std::string &appName, bool reloadOption, papp::Menu **appMenu)
{
  auto menubar = std::make_unique<papp::Menu>();
  papp::MenuItem &appItem = menubar->addItem("", "", "");
  auto app = std::make_unique<papp::Menu>();
  app->addItem("Hide " + appName, "hide:", "h");
  // Shares "h" with Hide; the Command+Option mask tells the two apart.
  app->addItem("Hide Others", "hideOtherApplications:", "h").modifierMask = papp::ModCommand | papp::ModOption;
  app->addItem("Show All", "unhideAllApplications:", "");
  app->addSeparator();
  app->addItem("Quit " + appName, "terminate:", "q");
  // Taken before the move, since app is empty afterwards; the menu itself then belongs to the
  // menubar.
  if (appMenu)
    *appMenu = app.get();
  appItem.setSubmenu(std::move(app));

  papp::MenuItem &windowItem = menubar->addItem("", "", "");
  auto window = std::make_unique<papp::Menu>("Window");
  window->addItem("Minimize", "minimizeWindow:", "m");
  window->addSeparator();
  if (reloadOption)
  {
    // A mask of 0 makes the key equivalent work with no modifier held.
    window->addItem("Reload Skin", "reloadSkin:", utf8_of(0xF708)).modifierMask = 0;
    window->addSeparator();
  }
  window->addItem("Show", "showWindow:", "o");
  windowItem.setSubmenu(std::move(window));
  return menubar;
}

// ---- the loop ---------------------------------------------------------------------------------

void start_restart_request_timer(VyTimer &timer)
{
  // Without the self-updater the timer never starts, and the loop skips the restart check for the
  // same flag.
  if (!launcher_state().runningWithoutSelfUpdater.load())
    timer.start(3000);
}

void on_3sec_timer() { shell_call_script_function("on3SecTick", nullptr, false); }

void pump_main_thread_work()
{
  ping_watchdog();
  // Work handed to the main thread by other threads (a box raised by a worker, for one).
  perform_delayed_actions();
  // Repeats until one pass neither runs a script callback nor sees a project event, so work queued
  // by a callback is handled in the same call. The watchdog is pinged between every step.
  for (;;)
  {
    bool ranCallback = shell_run_next_script_callback();
    ping_watchdog();
    bool projectEvent = shell_poll_downloader_projects();
    ping_watchdog();
    if (!ranCallback && !projectEvent)
      break;
  }
}

bool finish_launcher_init()
{
  // Window creation is the only step whose failure is reported; the script calls and the Steam
  // step follow in a fixed order.
  if (!create_launcher_main_window())
    return false;
  shell_call_script_function("onWindowCreated", nullptr, false);
  if (shell_state().steamActive)
    steam_set_notification_position();
  shell_call_script_function("onInitComplete", nullptr, false);
  debug("onInitComplete() done");
  ping_watchdog();
  return true;
}

int run_launcher()
{
  LauncherState &state = launcher_state();
  // 1-2.
  if (!init_launcher())
    return state.exitCode.load();
  // A restart requested during init relaunches at once and ends with code 0, skipping the loop.
  if (state.restart.load())
  {
    relaunch_launcher();
    return 0;
  }
  // 3.
  VyPath restartRequest;
  // Only the restart-request path is wanted from the self-updater paths.
  get_self_updater_paths(nullptr, nullptr, &restartRequest);
  VyTimer restartTimer;
  start_restart_request_timer(restartTimer);

  // 4-6.
  papp::Application *app = papp::Application::shared();
  clientDelegate = std::make_unique<ClientAppDelegate>();
  std::string appName = application_name();
  // Without a shared application no delegate or menu is set, and the loop runs due run-loop work
  // itself.
  if (app)
  {
    app->setDelegate(clientDelegate.get());
    papp::bundle_load_nib_named("MainMenu", app);
    app->unhideCursor();
    papp::Menu *appMenu = nullptr;
    app->setMainMenu(build_main_menu(appName, shell_state().reloadOption, &appMenu));
    app->setAppleMenu(appMenu);
  }

  // 7-8.
  papp::TimerId tick = 0;
  // Failure stores exit code 1 and skips the loop entirely.
  if (!finish_launcher_init())
    state.exitCode.store(1);
  else
  {
    if (papp::Window *w = shell_main_window())
    {
      w->setDelegate(&mainWindowDelegate);
      w->setStyleMask(papp::WindowTitled | papp::WindowClosable | papp::WindowMiniaturizable);
      w->setTitle("");
      w->orderFront();
      w->setAcceptsMouseMovedEvents(true);
      w->makeKeyAndOrderFront();
    }
    if (app)
      app->activateIgnoringOtherApps();

    // 9.
    tick = papp::schedule_timer(launcher_tick_interval, true, [] { on_3sec_timer(); });
    start_page_live_view();
    debug("Message loop started");

    // 10.
    while (!state.quit.load())
    {
      while (app)
      {
        // Drains queued events without waiting. Key-downs are also offered to the main menu's key
        // equivalents after the application has handled them.
        std::optional<papp::Event> e = app->nextEvent();
        if (!e)
          break;
        app->sendEvent(*e);
        if (e->type == papp::EventType::KeyDown && app->mainMenu())
          app->mainMenu()->performKeyEquivalent(*e);
        if (state.quit.load())
          break;
      }
      if (!app)
        papp::run_loop_run_due();
      pump_main_thread_work();
      pump_ui_kit();
      // The file is checked only when the timer fires and only until first found. Finding it just
      // sets restartRequestFound and stops the timer; the loop goes on.
      if (!state.restartRequestFound.load() && !state.runningWithoutSelfUpdater.load() && restartTimer.checkFired() &&
          vy_exists(restartRequest))
      {
        state.restartRequestFound.store(true);
        restartTimer.stop();
        debug("Launcher restart request found");
      }
      if (state.quit.load())
        break;
      // The pause between passes; input from the driver channel ends it early.
      papp::run_loop_wait(50);
    }

    // 11.
    papp::invalidate_timer(tick);
    stop_page_live_view();
    debug("Message loop stopped");
  }
  // 12.
  return state.exitCode.load();
}
