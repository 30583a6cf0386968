// The main screen's size and the main display's modes, from settings: the environment setting
// VELKRIN_SCREEN ("<width>x<height>", or "none" for no screen; 1920x1080 when unset) and
// VELKRIN_DISPLAY_MODES (a comma-separated list of "<width>x<height>"; the screen's own size
// when unset). Tests may set both directly.
#pragma once

#include <utility>
#include <vector>

namespace papp
{
// False (and 0, 0) when there is no main screen.
bool screen_main_size(int &width, int &height);
// The main display's modes in the platform's order (duplicates possible).
std::vector<std::pair<int, int>> display_modes();

void screen_set(bool present, int width, int height);
void screen_set_modes(std::vector<std::pair<int, int>> modes);
// Back to the environment settings.
void screen_reset();
}  // namespace papp
