#include "platform/uikit/viewFrame.h"

#include "platform/uikit/window.h"

namespace uikit
{
std::string viewFrameStyle(const Window *w)
{
  if (w->fittedWidth < 0 || w->fittedHeight < 0)
    return {};
  // The root is the window: its size, centred on a desk with a frame and a shadow (both drawn
  // by the root's shadows, outside its box), and the containing block of the page's absolutely
  // placed elements. Content that the browser lays out taller than the kit did stays visible
  // (and can be pressed) below it. The view's script reads its size from --uk-window-width and
  // --uk-window-height to centre it vertically and to scale it down to a narrower browser.
  const std::string width = std::to_string(w->fittedWidth), height = std::to_string(w->fittedHeight);
  return "<style>html { width: " + width + "px !important; height: " + height +
    "px !important; box-sizing: border-box !important; margin: 32px auto !important; position: relative "
    "!important; border-radius: 6px !important; box-shadow: 0 0 0 1px #0b0e11, "
    "0 16px 48px rgba(0, 0, 0, 0.55), 0 0 0 300vmax #3a3f45 !important; --uk-window-width: " + width +
    "; --uk-window-height: " + height + " }</style>";
}

void noteFittedSize(Window *w, int32_t width, int32_t height)
{
  if (w->fittedWidth == width && w->fittedHeight == height)
    return;
  w->fittedWidth = width;
  w->fittedHeight = height;
  w->dirty = true;  // the view shows the new size; the page itself did not change
}
}  // namespace uikit
