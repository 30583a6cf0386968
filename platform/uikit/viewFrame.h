// The window's size in the live view: the browser shows the page at the size that the host
// last fitted its window to (the minimal width it asked for and the minimal height at that
// width), as the page would show in the window itself: centred and framed, scaled down to a
// browser narrower than the window.
#pragma once

#include <string>

namespace uikit
{
struct Window;

// A style element that shows the page's root as that window; empty before the host asked.
std::string viewFrameStyle(const Window *w);
// The host asked for the minimal height at a width: that is the window's size from now on.
void noteFittedSize(Window *w, int32_t width, int32_t height);
}  // namespace uikit
