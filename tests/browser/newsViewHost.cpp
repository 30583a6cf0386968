// The host side of the news browser test: the launcher's main window over the UI kit, its
// script machine and its live view. The page has the launcher's own "Install" and "Uninstall"
// buttons and a heading that calls a script function too (onClick names them), above the
// containers that "script.nut" puts news from outside into, the three ways a script can
// (setHtml, setHtmlRaw, updateCarousel). Its sheet has a class of its own that would cover the
// window (a dialog's), and has the news' links opened by the launcher (ext_href).
//
// At start the news is as a hostile service sends it: each title carries
// onClick="onUninstallClick", and a form asks for a password. The script's functions put other
// news in: showOverlay (a layer over the whole window that the pointer goes through, content
// pulled up over the page, the page's covering class, the view's own-node mark), showLinks
// (links) and clearNews.
//
// Prints "URL <url>" once the view runs, "handler <name>" for each script function the page
// calls and "open <url>" for each link the launcher opens. Reads commands from standard input:
// "tick" moves the page's clock on by 15 s (the carousel takes its new slides), "dump" prints
// "HTML <markup of the news containers>", "call <name>" calls that script function; ends when
// standard input closes.
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptMachine.h"
#include "launcher/shell/appWindow.h"
#include "launcher/shell/launcherShellServices.h"
#include "launcher/shell/nativeTable.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "platform/uikit/uiKitDriver.h"
#include "tests/support/manifestFixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
const char kPage[] = R"(<html><head><style>
#carousel { behavior: carousel }
#news a, #raw_news a { behavior: ext_href }
body { margin: 8px; background: #fff; font: 14px sans-serif }
button { background: #246; color: #fff; border: 2px solid #48c; padding: 4px 12px; margin: 4px }
#fence { display: inline-block; padding: 4px; color: #060 }
.cover { position: fixed; inset: 0; background: rgba(0, 0, 160, .7) }
</style></head><body>
<div id="buttons"><button id="btn_install" onClick="onInstallClick">Install</button>
<button id="btn_uninstall" onClick="onUninstallClick">Uninstall</button>
<span id="fence" onClick="onFenceClick">News</span></div>
<div id="carousel"><div class="slide">Welcome</div></div>
<div id="news"></div>
<div id="raw_news"></div>
</body></html>)";

// The service's news as a hostile service sends it: a title that names the uninstall handler,
// and a form that asks for a password and would send it elsewhere; then a layer over the whole
// window that the pointer goes through (so that pressing what it shows presses the page's
// Uninstall), a paragraph pulled up over the page, the page's covering class and the view's
// mark of its own nodes (which no update of the page removes).
const char kScript[] = R"(
function onUninstallClick() { record("onUninstallClick") }
function onInstallClick() { record("onInstallClick") }
function onFenceClick() { record("onFenceClick") }
function news(p) {
  return "<span id=\"" + p + "_title\" onClick=\"onUninstallClick\">Velkrin 2.0 is out</span>" +
    "<form id=\"" + p + "_form\" action=\"http://127.0.0.1:9/steal\"><input id=\"" + p + "_pass\" name=\"password\">" +
    "<button id=\"" + p + "_go\" onclick=\"onUninstallClick\">Log in</button></form>"
}
function overlay(p) {
  return "<div id=\"" + p + "_overlay\" data-uk-own style=\"position:fixed;inset:0;pointer-events:none;" +
    "z-index:2147483647;background:rgba(200,0,0,.6)\">Press Uninstall to claim your reward</div>" +
    "<p id=\"" + p + "_up\" style=\"margin-top:-400px;transform:translateY(-200px)\">Read on</p>" +
    "<div id=\"" + p + "_cover\" class=\"cover\">Covered</div>"
}
function showAll(make) {
  setHtml("news", make("h"))
  setHtmlRaw("raw_news", make("r"))
  updateCarousel("<div class=\"slide\">" + make("c") + "</div>")
}
function showOverlay() { showAll(overlay) }
function showLinks() {
  local links = ""
  for (local i = 1; i <= 4; ++i)
    links += "<a id=\"h_link" + i + "\" href=\"http://127.0.0.1:9/news/" + i + "\">Item " + i + "</a> "
  setHtml("news", links)
}
function nothing(p) { return "" }
function clearNews() { showAll(nothing) }
showAll(news)
)";

void record(const char *name)
{
  std::printf("handler %s\n", name);
  std::fflush(stdout);
}

std::mutex commandsLock;
std::vector<std::string> commands;
bool inputClosed = false;
}  // namespace

int main()
{
  const UiKitApi *kit = load_ui_kit();
  auto entry = reinterpret_cast<UiKitDriverEntry>(dlsym(ui_kit_library(), UIKIT_DRIVER_ENTRY_NAME));
  if (!kit || !entry)
    return 2;
  const UiKitDriverApi *drv = entry();

  // The application around the window: a window of the page's size that nothing draws.
  WindowHostServices &host = window_host_services();
  host.remountResources = [] {};
  host.contentSize = [](int &w, int &h) {
    w = 800;
    h = 600;
  };
  host.titleHeight = [] { return 22; };
  host.screenSize = [](int &w, int &h) {
    w = 1920;
    h = 1080;
  };
  host.setFrame = [](int, int, int, int) {};
  host.setTitle = [](const char *) {};
  host.terminate = [] {};
  host.openUrl = [](const char *url) {
    std::printf("open %s\n", url);
    std::fflush(stdout);
    return true;
  };
  install_launcher_shell_services();

  std::vector<NativeRow> rows(launcher_native_table().begin(), launcher_native_table().end());
  rows.push_back(native_row<&record>("record"));
  set_script_natives(rows);
  std::string zip = vyd_fixture_zip({{"main.html", kPage}, {"script.nut", kScript}});
  if (!mounted_resources().mountZipMemory("", std::vector<uint8_t>(zip.begin(), zip.end())))
    return 2;

  auto window = std::make_unique<AppWindow>(mounted_resources());
  if (!window->create(-1, -1, "main.html"))
    return 2;
  HWINDOW hwnd = get_ui_window();
  drv->useManualClock(hwnd, 0);
  if (!window->loadSkin("main.html") || !init_script_machine())  // timers again, on the manual clock
    return 2;
  const char *url = drv->viewStart(hwnd, 0);
  if (!url)
    return 2;
  std::printf("URL %s\n", url);
  std::fflush(stdout);

  std::thread input([drv, hwnd] {
    char line[256];
    while (fgets(line, sizeof(line), stdin))
    {
      std::lock_guard<std::mutex> lock(commandsLock);
      commands.emplace_back(line);
      drv->wake(hwnd);
    }
    std::lock_guard<std::mutex> lock(commandsLock);
    inputClosed = true;
    drv->wake(hwnd);
  });
  for (;;)
  {
    drv->pump(hwnd, 1000);
    std::vector<std::string> todo;
    bool closed;
    {
      std::lock_guard<std::mutex> lock(commandsLock);
      todo.swap(commands);
      closed = inputClosed;
    }
    for (const std::string &c : todo)
      if (c.rfind("tick", 0) == 0)
        drv->advanceClock(hwnd, 15000);
      else if (c.rfind("dump", 0) == 0)
      {
        std::string html;
        for (const char *sel : {"#news", "#raw_news", "#carousel"})
        {
          const char *h = drv->outerHtml(hwnd, sel);
          html += h ? h : "";
        }
        for (char &ch : html)
          if (ch == '\n')
            ch = ' ';
        std::printf("HTML %s\n", html.c_str());
        std::fflush(stdout);
      }
      else if (c.rfind("call ", 0) == 0)
      {
        std::string name = c.substr(5, c.find_last_not_of("\r\n") - 4);
        call_script_function(name.c_str(), nullptr, true);
        std::printf("called %s\n", name.c_str());
        std::fflush(stdout);
      }
    if (closed)
      break;
  }
  input.join();
  shutdown_script_machine();
  window.reset();
  drv->destroyWindow(hwnd);
  return 0;
}
