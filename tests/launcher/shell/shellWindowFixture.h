// A main window over the real UI kit (loaded by the launcher's own loading path), reading its
// page from the launcher's mount table with the "@loc:" substitution over a small localization
// table, and calling into the real script machine, whose "script.nut" records every function
// the page calls (the native "record"). The application around the window (the native window,
// the link opener, remounting) is replaced by recorders.
#pragma once

#include "launcher/script_api/localizedText.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/nativeDispatchers.h"
#include "launcher/script_api/scriptMachine.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/shell/appWindow.h"
#include "launcher/shell/nativeTable.h"
#include "launcher/shell/uiKitLoader.h"
#include "launcher/shell/windowHostServices.h"
#include "platform/uikit/uiKitDriver.h"
#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/osApiWrappers/logCapture.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "tests/support/manifestFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shell_test
{
// The script functions the page called, in order (through the native "record").
inline std::vector<std::string> &recorded_calls()
{
  static std::vector<std::string> calls;
  return calls;
}
inline void record_call(const char *name) { recorded_calls().push_back(name); }

// "script.nut" with one recording function per name.
inline std::string recording_script(const std::vector<std::string> &names)
{
  std::string script;
  for (const std::string &n : names)
    script += "function " + n + "() { record(\"" + n + "\") }\n";
  return script;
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
    mounted_resources().unmountAll();
    script_machine_hooks() = ScriptMachineHooks();
    shutdown_localization();
    set_forced_language("English");
    const char *table = "key;English\ntitle;Velkrin <Launcher>\n";
    InPlaceMemLoadCB stream(table, int(strlen(table)));
    ASSERT_TRUE(load_loc_table_from_stream(stream, "English"));
    rows.assign(launcher_native_table().begin(), launcher_native_table().end());
    rows.push_back(native_row<&record_call>("record"));
    set_script_natives(rows);
    recorded_calls().clear();
    s.remountResources = [this] { ++remounts; };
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
    window = std::make_unique<AppWindow>(mounted_resources());
  }

  void TearDown() override
  {
    HWINDOW hwnd = get_ui_window();
    window.reset();
    if (hwnd)
      drv->destroyWindow(hwnd);
    window_host_services() = saved;
    if (script_machine_up())
      shutdown_script_machine();
    script_shutdown_event.reset();
    script_machine_hooks() = ScriptMachineHooks();
    set_script_natives({});
    mounted_resources().unmountAll();
    set_forced_language(nullptr);
    shutdown_localization();
  }

  void mount(const std::string &name, const std::string &bytes)
  {
    std::string zip = vyd_fixture_zip({{name, bytes}});
    ASSERT_TRUE(mounted_resources().mountZipMemory("", std::vector<uint8_t>(zip.begin(), zip.end())));
  }

  // Starts the script machine with "script.nut" recording calls of these functions.
  void scripts(const std::vector<std::string> &names, const std::string &extra = "")
  {
    mount("script.nut", recording_script(names) + extra);
    ASSERT_TRUE(init_script_machine());
  }

  // Runs `expr` in the script machine; its value as text ("null", "true", "12", "1.5", the
  // text), or "ERR:" and the error's text.
  std::string eval(const std::string &expr)
  {
    std::string src = "try { return " + expr + " } catch (e) { return \"ERR:\" + e }";
    PivonObject closure, result;
    EXPECT_TRUE(PivonVM::compileText(src.c_str(), closure, "test"));
    EXPECT_TRUE(PivonVM::runClosure(closure, result));
    switch (result.valueType())
    {
      case OT_NULL: return "null";
      case OT_BOOL: return result.asBool() ? "true" : "false";
      case OT_INTEGER: return std::to_string(result.asInteger());
      case OT_FLOAT:
      {
        char buf[32];
        snprintf(buf, sizeof(buf), "%g", double(result.asFloat()));
        return buf;
      }
      case OT_STRING: return result.asString();
      default: return "?";
    }
  }

  // Creates the window from a page, with the page's timers on a manual clock at 0.
  void open(const std::string &html)
  {
    mount("main.html", html);
    ASSERT_TRUE(window->create(-1, -1, "main.html"));
    hwnd = get_ui_window();
    drv->useManualClock(hwnd, 0);
    ASSERT_TRUE(window->loadSkin("main.html"));  // timers started again on the manual clock
    recorded_calls().clear();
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
  std::vector<NativeRow> rows;
  std::vector<std::string> &calls = recorded_calls();
  std::vector<std::string> titles, opened;
  std::vector<Frame> frames;
  int remounts = 0, terminations = 0;
  int contentW = 640, contentH = 480, screenW = 1920, screenH = 1080;
};
}  // namespace shell_test
