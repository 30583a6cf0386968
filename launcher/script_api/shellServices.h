// What the script API needs of the launcher shell above it: starting programs, the screen, the
// page's elements, message boxes and statistics. The shell installs its functions at start-up
// (install_shell_services); until then, and in tests that install none, each service answers
// with its failure value and does nothing. Main thread only, like the callers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/script_api/appUpdate.h"
#include "launcher/script_api/gameResPatchProgress.h"

// One statistics event: bucket, 64-bit value, kind (a statsd::MetricKind: counter, timing,
// gauge set or gauge increase).
struct StatItem
{
  std::string bucket;
  int64_t value = 0;
  int kind = 0;
};

// A page element's value by kind: 0 none, 1 integer, 2 float, 3 string (UTF-8), 4 bool.
struct PageValue
{
  int kind = 0;
  int intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  bool boolValue = false;
};

struct ShellServices
{
  // Starts a program (or an application bundle) with its argument text; true when started.
  std::function<bool(const char *path, const char *args, bool asBundle, bool newInstance)> shellExecute =
    [](const char *, const char *, bool, bool) { return false; };
  // The system's two-letter country code ("en" when unknown).
  std::function<std::string()> countryCode = [] { return std::string("en"); };
  // The main screen's size, and the display modes (ordered, without duplicates).
  std::function<void(int &w, int &h)> screenSize = [](int &w, int &h) { w = h = 0; };
  std::function<void(std::set<std::pair<int, int>> &modes)> displayModes = [](std::set<std::pair<int, int>> &m) { m.clear(); };
  // The page's elements, by id.
  std::function<bool(const char *id)> isChecked = [](const char *) { return false; };
  std::function<std::string(const char *id, const char *def)> getValueStr = [](const char *, const char *def) {
    return std::string(def ? def : "");
  };
  // Sets the element's value by the value's kind (kind 0 does nothing), and reads it back.
  std::function<void(const char *id, const PageValue &value)> setElementValue = [](const char *, const PageValue &) {};
  std::function<PageValue(const char *id)> getElementValue = [](const char *) { return PageValue(); };
  // Gives the carousel behaviour new slides (UTF-8 HTML), shown at its next tick.
  std::function<void(const char *html)> updateCarousel = [](const char *) {};
  // Starts a new launcher instance at exit, then flushes the logs and asks the application to
  // terminate (the script function exit).
  std::function<void()> restartLauncher = [] {};
  // A modal question box; true when the user answered Yes.
  std::function<bool(const char *text, const char *caption)> questMessage = [](const char *, const char *) { return false; };
  // The launcher bundle's "Contents/Resources" folder joined with the name, "." and ".."
  // resolved (an empty text until the shell installs its own).
  std::function<std::string(const char *name)> bundleResourcePath = [](const char *) { return std::string(); };
  // The path of the bundle's CA file for HTTPS hosts ("" until the shell installs its own).
  std::function<std::string()> caBundlePath = [] { return std::string(); };
  // A modal error box with one button.
  std::function<void(const char *text, const char *caption)> errorMessage = [](const char *, const char *) {};
  // Sends statistics events.
  std::function<void(const std::vector<StatItem> &items)> statsSend = [](const std::vector<StatItem> &) {};
  // Rebuilds the game's changed resource and texture packs from the data already installed
  // (the shell's patch_update_game_resources): root folder, new header image and its size, mount
  // folder, progress, dry run, cache file name, list file name; -1 on failure or cancellation, 0
  // when there is no cache image, else the percentage of the new packs' bytes found locally.
  std::function<int(const char *root, const void *image, int image_size, const char *mount,
    IGameResPatchProgressBar *progress, bool dry_run, const char *cache_fn, const char *list_fn)>
    patchGameResources = [](const char *, const void *, int, const char *, IGameResPatchProgressBar *, bool,
                           const char *, const char *) { return -1; };
  // A new updater of one application component from the update service (the shell's
  // AppUpdater) for the client, with its number of download tries; null until the shell
  // installs its own.
  std::function<std::unique_ptr<AppUpdate>(AppUpdateClient &client, uint32_t tries)> newAppUpdater =
    [](AppUpdateClient &, uint32_t) { return std::unique_ptr<AppUpdate>(); };
};

// The installed services (the defaults until the shell installs its own).
ShellServices &shell_services();
void install_shell_services(ShellServices services);
