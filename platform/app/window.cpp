/*
 * Keeps every live Window in a static registry, ordered by construction and moved to the end by
 * orderFront, and one static key-window pointer. Construction registers and destruction
 * unregisters, clearing the key window when it was this one. frame_ includes the title bar, so
 * content height is the frame height less titleBarHeight.
 */
#include "platform/app/window.h"

#include <algorithm>
#include <mutex>

namespace papp
{
namespace
{
std::vector<Window *> &registry()
{
  static std::vector<Window *> windows;
  return windows;
}
Window *keyWin = nullptr;
}  // namespace

Window::Window(const Rect &contentRect, uint32_t styleMask) : styleMask_(styleMask)
{
  frame_ = contentRect;
  frame_.height += titleBarHeight();
  registry().push_back(this);
}

Window::~Window()
{
  auto &r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  if (keyWin == this)
    keyWin = nullptr;
}

std::vector<Window *> Window::all() { return registry(); }

Window *Window::forContentView(const void *view)
{
  if (!view)
    return nullptr;
  for (Window *w : registry())
    if (w->contentView_ == view)
      return w;
  return nullptr;
}

Window *Window::keyWindow() { return keyWin; }

void Window::setContentView(void *view) { contentView_ = view; }

Rect Window::contentViewFrame() const
{
  Rect r;
  r.width = frame_.width;
  // Clamped at 0 when setFrame gave a frame shorter than the title bar.
  r.height = std::max(0.0, frame_.height - titleBarHeight());
  return r;
}

void Window::setFrame(const Rect &frame, bool display)
{
  frame_ = frame;
  if (display)
    ++displayCount_;
}

void Window::setStyleMask(uint32_t mask)
{
  double oldTitle = titleBarHeight();
  styleMask_ = mask;
  // The frame changes by the title bar's difference so the content keeps its size: titling a
  // 300-high untitled frame gives 322.
  frame_.height += titleBarHeight() - oldTitle;
}

bool Window::isKeyWindow() const { return keyWin == this; }

void Window::makeKeyAndOrderFront()
{
  orderFront();
  keyWin = this;
}

void Window::makeKeyWindow()
{
  if (visible_)
    keyWin = this;
}

void Window::orderFront()
{
  visible_ = true;
  auto &r = registry();
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  r.push_back(this);
}

void Window::orderOut()
{
  visible_ = false;
  // Hiding or miniaturizing drops key status without choosing another key window.
  if (keyWin == this)
    keyWin = nullptr;
}

void Window::miniaturize()
{
  miniaturized_ = true;
  if (keyWin == this)
    keyWin = nullptr;
}

void Window::deminiaturize() { miniaturized_ = false; }

void Window::performClose()
{
  if (delegate_ && !delegate_->windowShouldClose(*this))
    return;
  orderOut();
}

void Window::removeTrackingArea(size_t index)
{
  if (index < trackingAreas_.size())
    trackingAreas_.erase(trackingAreas_.begin() + long(index));
}
}  // namespace papp
