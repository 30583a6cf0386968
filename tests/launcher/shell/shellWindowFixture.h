// A main window over the real UI kit (loaded by the launcher's own loading path) with the
// launcher services around it replaced by recorders: a mount table of named files, the "@loc:"
// substitution over a small table, script calls, a native window and a link opener.
#pragma once

#include "launcher/shell/appWindow.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "platform/uikit/uiKitDriver.h"
#include "prog/engine2/osApiWrappers/logCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shell_test
{
inline std::string lower(std::string s)
{
  for (char &c : s)
    c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

class ShellWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    kit = load_ui_kit();
    ASSERT_NE(kit, nullptr);
    auto entry = reinterpret_cast<UiKitDriverEntry>(dlsym(ui_kit_library(), UIKIT_DRIVER_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    drv = entry();
    saved = window_host_services();
    WindowHostServices &s = window_host_services();
    s.getResource = [this](const std::string &name, std::string &bytes) {
      auto it = files.find(lower(name));
      if (it == files.end())
        return false;
      bytes = it->second;
      return true;
    };
    s.localize = [this](const std::string &text) {
      std::string out;
      size_t pos = 0;
      for (;;)
      {
        size_t at = text.find("@loc:", pos);
        size_t close = at == std::string::npos ? at : text.find('@', at + 5);
        if (close == std::string::npos)
          break;
        out += text.substr(pos, at - pos);
        std::string key = text.substr(at + 5, close - at - 5);
        out += translations.count(key) ? translations[key] : key;
        pos = close + 1;
      }
      return out + text.substr(pos);
    };
    s.callScript = [this](const char *name) {
      calls.push_back(name);
      return true;
    };
    s.remountResources = [this] { ++remounts; };
    s.restartScripts = [this] {
      ++restarts;
      return true;
    };
    s.contentSize = [this](int &w, int &h) {
      w = contentW;
      h = contentH;
    };
    s.titleHeight = [] { return 22; };
    s.screenSize = [this](int &w, int &h) {
      w = screenW;
      h = screenH;
    };
    s.setFrame = [this](int x, int y, int w, int h) {
      frames.push_back({x, y, w, h});
      contentW = w;
      contentH = h - 22;
    };
    s.setTitle = [this](const char *t) { titles.push_back(t); };
    s.terminate = [this] { ++terminations; };
    s.openUrl = [this](const char *url) {
      opened.push_back(url);
      return true;
    };
    window = std::make_unique<AppWindow>();
  }

  void TearDown() override
  {
    HWINDOW hwnd = get_ui_window();
    window.reset();
    if (hwnd)
      drv->destroyWindow(hwnd);
    window_host_services() = saved;
  }

  void mount(const std::string &name, const std::string &bytes) { files[lower(name)] = bytes; }

  // Creates the window from a page, with the page's timers on a manual clock at 0.
  void open(const std::string &html)
  {
    mount("main.html", html);
    ASSERT_TRUE(window->create(-1, -1, "main.html"));
    hwnd = get_ui_window();
    drv->useManualClock(hwnd, 0);
    ASSERT_TRUE(window->loadSkin("main.html"));  // timers started again on the manual clock
    calls.clear();
  }

  uint32_t state(const char *selector)
  {
    uint32_t s = 0;
    drv->state(hwnd, selector, &s);
    return s;
  }

  std::string text(const char *selector)
  {
    const char *t = drv->text(hwnd, selector);
    return t ? t : "<none>";
  }

  // The state of the kit's request for a URL, or -1 when the page never asked for it.
  int requestState(const std::string &url)
  {
    for (uint32_t i = drv->requestCount(hwnd); i-- > 0;)
      if (url == drv->requestUrl(hwnd, i))
        return int(drv->requestState(hwnd, i));
    return -1;
  }

  struct Frame
  {
    int x, y, w, h;
  };

  const UiKitApi *kit = nullptr;
  const UiKitDriverApi *drv = nullptr;
  HWINDOW hwnd = nullptr;
  std::unique_ptr<AppWindow> window;
  WindowHostServices saved;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> translations;
  std::vector<std::string> calls, titles, opened;
  std::vector<Frame> frames;
  int remounts = 0, restarts = 0, terminations = 0;
  int contentW = 640, contentH = 480, screenW = 1920, screenH = 1080;
};
}  // namespace shell_test
