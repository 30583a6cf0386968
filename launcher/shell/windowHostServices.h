// What the main window and its page need of the rest of the launcher: resources by name, the
// "@loc:" substitution, calls into the scripts, the native window, opening links and the CA
// set-up of HTTPS hosts. Each is a replaceable function; the launcher binds them at start-up
// (bind_window_host_services) and tests replace single ones. Main thread only, except
// setupCaForUrl, which also runs before an HTTP request starts (on the main thread as well).
#pragma once

#include <functional>
#include <string>

struct WindowHostServices
{
  // A file of the mount table by name (case-insensitive, normalised); false when absent.
  std::function<bool(const std::string &name, std::string &bytes)> getResource = [](const std::string &, std::string &) {
    return false;
  };
  // The page text with every "@loc:key@" placeholder replaced by its translation.
  std::function<std::string(const std::string &text)> localize = [](const std::string &text) { return text; };
  // Calls the script's global function of that name without arguments; false when the call
  // failed or there is no script machine.
  std::function<bool(const char *name)> callScript = [](const char *) { return false; };
  // Empties the mount table and mounts the launcher's resources again.
  std::function<void()> remountResources = [] {};
  // Restarts the script machine ("onWindowCreated" and "onInitComplete" run again).
  std::function<bool()> restartScripts = [] { return false; };
  // The native window: content size, title-bar height, main screen size, frame, title, and
  // asking the application to terminate.
  std::function<void(int &w, int &h)> contentSize = [](int &w, int &h) { w = h = 0; };
  std::function<int()> titleHeight = [] { return 0; };
  std::function<void(int &w, int &h)> screenSize = [](int &w, int &h) { w = h = 0; };
  std::function<void(int x, int y, int w, int h)> setFrame = [](int, int, int, int) {};
  std::function<void(const char *title)> setTitle = [](const char *) {};
  std::function<void()> terminate = [] {};
  // Opens a URL with the system's default handler for it; true when it was handed over.
  std::function<bool(const char *url)> openUrl = [](const char *) { return false; };
  // Registers the CA bundle for the host of an https URL.
  std::function<void(const char *url)> setupCaForUrl = [](const char *) {};
};

WindowHostServices &window_host_services();
