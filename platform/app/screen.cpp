/*
 * Holds the screen size and display modes in one mutex-guarded struct, read lazily from the
 * environment on first use by any accessor. Setters load first, so the environment cannot later
 * overwrite a value set by a test; screen_reset puts back defaults with loaded false, so the
 * environment is read again on the next call.
 */
#include "platform/app/screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace papp
{
namespace
{
struct ScreenSettings
{
  bool loaded = false;
  bool present = true;
  int width = 1920, height = 1080;
  bool modesSet = false;
  std::vector<std::pair<int, int>> modes;
};
std::mutex screenLock;
ScreenSettings settings;

bool parse_size(const char *text, int &w, int &h)
{
  char tail = 0;
  // The trailing %c rejects extra text: "800x600" converts two fields and passes, "800x600px"
  // converts three and fails; negative sizes fail too.
  return text && sscanf(text, " %dx%d %c", &w, &h, &tail) == 2 && w >= 0 && h >= 0;
}

void load()
{
  if (settings.loaded)
    return;
  settings.loaded = true;
  const char *s = getenv("VELKRIN_SCREEN");
  int w, h;
  if (s && strcmp(s, "none") == 0)
    settings.present = false;
  else if (parse_size(s, w, h))
    settings.width = w, settings.height = h;
  if (const char *m = getenv("VELKRIN_DISPLAY_MODES"))
  {
    settings.modesSet = true;
    std::string list = m;
    size_t start = 0;
    // Empty or unparsable items are skipped, so "800x600,,bad,1024x768" gives two modes; an
    // unparsable VELKRIN_SCREEN leaves 1920x1080.
    while (start <= list.size())
    {
      size_t comma = list.find(',', start);
      std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (parse_size(item.c_str(), w, h))
        settings.modes.emplace_back(w, h);
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  }
}
}  // namespace

bool screen_main_size(int &width, int &height)
{
  std::lock_guard<std::mutex> lock(screenLock);
  load();
  width = settings.present ? settings.width : 0;
  height = settings.present ? settings.height : 0;
  return settings.present;
}

std::vector<std::pair<int, int>> display_modes()
{
  std::lock_guard<std::mutex> lock(screenLock);
  load();
  // Modes set by the environment or a test are returned even when empty or when there is no
  // screen.
  if (settings.modesSet)
    return settings.modes;
  if (!settings.present)
    return {};
  return {{settings.width, settings.height}};
}

void screen_set(bool present, int width, int height)
{
  std::lock_guard<std::mutex> lock(screenLock);
  load();
  settings.present = present;
  settings.width = width;
  settings.height = height;
}

void screen_set_modes(std::vector<std::pair<int, int>> modes)
{
  std::lock_guard<std::mutex> lock(screenLock);
  load();
  settings.modesSet = true;
  settings.modes = std::move(modes);
}

void screen_reset()
{
  std::lock_guard<std::mutex> lock(screenLock);
  settings = ScreenSettings();
}
}  // namespace papp
