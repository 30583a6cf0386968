// What the main window and its page need of the application around them: remounting the
// resources, the native window, opening links and the CA set-up of HTTPS hosts. Each is a
// replaceable function, bound to the shell's own functions; tests replace single ones.
// Main thread only.
#pragma once

#include <functional>
#include <string>

struct WindowHostServices
{
  // Bound to the shell's functions (shellFunctions.h), the platform's URL opener and the CA
  // set-up of the script API.
  WindowHostServices();

  // Empties the mount table and mounts the launcher's resources again.
  std::function<void()> remountResources;
  // The native window: content size, title-bar height, main screen size, frame, title, and
  // asking the application to terminate.
  std::function<void(int &w, int &h)> contentSize;
  std::function<int()> titleHeight;
  std::function<void(int &w, int &h)> screenSize;
  std::function<void(int x, int y, int w, int h)> setFrame;
  std::function<void(const char *title)> setTitle;
  std::function<void()> terminate;
  // Opens a URL with the system's default handler for it; true when it was handed over.
  std::function<bool(const char *url)> openUrl;
  // Registers the CA bundle for the host of an https URL.
  std::function<void(const char *url)> setupCaForUrl;
};

WindowHostServices &window_host_services();
