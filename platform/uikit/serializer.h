// HTML text of the page: an element as the page holds it (for the driver), and the whole page
// as the live view shows it.
#pragma once

#include "platform/uikit/window.h"

#include <string>

namespace uikit
{
std::string outerHtml(const Element *e);
// The page for a browser: every element carries its node id ("data-uk"), controls show their
// current state and value, the host's style settings are merged into "style", resources point
// into the view ("r/<url>"), and nothing of the page runs in the browser (no scripts, frames
// or "on..." attributes). The kit's own attributes come only from the view: those the page's
// elements hold are left out. Containers of outside content (UIKIT_OUTSIDE_CONTENT) paint
// nothing outside their box.
std::string serializeForView(Window *w);
// A style sheet as the browser gets it: the kit's own ":current" (the element with the
// current state, such as a carousel's slide on show) becomes the attribute the view sets.
std::string viewStyleText(std::string css);
// The path under the view's root at which a resource URL is served.
std::string viewResourcePath(const std::string &url);
}  // namespace uikit
