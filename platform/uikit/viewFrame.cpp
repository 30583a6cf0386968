#include "platform/uikit/viewFrame.h"

#include "platform/uikit/window.h"

namespace uikit
{
std::string viewFrameStyle(const Window *w)
{
  if (w->fittedWidth < 0 || w->fittedHeight < 0)
    return {};
  return "<style>html { width: " + std::to_string(w->fittedWidth) + "px !important; height: " +
    std::to_string(w->fittedHeight) + "px !important; box-sizing: border-box !important }</style>";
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
