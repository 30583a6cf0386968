// The window model: frame, content view, title bar, style, title, shown, key, miniaturised,
// level, mouse-moved events and tracking areas, and a delegate that may refuse a close. Nothing
// is drawn; the model is what a host and its tests look at. Main thread only.
#pragma once

#include "platform/app/event.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace papp
{
struct Rect
{
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// Style bits.
enum : uint32_t
{
  WindowBorderless = 0,
  WindowTitled = 1,
  WindowClosable = 2,
  WindowMiniaturizable = 4,
  WindowResizable = 8,
};

// The height of the title bar of a titled window.
constexpr double kTitleBarHeight = 22;

class Window;

class WindowDelegate
{
public:
  virtual ~WindowDelegate() = default;
  // Asked when the close button is pressed; false keeps the window.
  virtual bool windowShouldClose(Window &) { return true; }
};

class Window
{
public:
  // A window whose content area has the given rectangle (the title bar comes on top).
  Window(const Rect &contentRect, uint32_t styleMask);
  ~Window();
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  // Every live window, oldest first; the window whose content view is `view`.
  static std::vector<Window *> all();
  static Window *forContentView(const void *view);
  static Window *keyWindow();

  // The content view: an opaque handle of what fills the window (e.g. a UI kit window).
  void setContentView(void *view);
  void *contentView() const { return contentView_; }
  // The content view's frame, in window coordinates: the frame less the title bar.
  Rect contentViewFrame() const;
  bool hasContentView() const { return contentView_ != nullptr; }

  Rect frame() const { return frame_; }
  // Sets the frame; `display` redisplays at once (counted in displayCount).
  void setFrame(const Rect &frame, bool display);
  double titleBarHeight() const { return (styleMask_ & WindowTitled) ? kTitleBarHeight : 0; }
  int displayCount() const { return displayCount_; }

  uint32_t styleMask() const { return styleMask_; }
  // Keeps the content area where it is and changes the title bar around it.
  void setStyleMask(uint32_t mask);
  const std::string &title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  bool isVisible() const { return visible_; }
  bool isKeyWindow() const;
  bool isMiniaturized() const { return miniaturized_; }
  void makeKeyAndOrderFront();
  // Makes the window key without reordering it (a hidden window cannot become key).
  void makeKeyWindow();
  void orderFront();
  void orderOut();
  void miniaturize();
  void deminiaturize();
  // The close button: asks the delegate, then closes, which hides the window (it stays alive).
  void performClose();

  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool on) { acceptsMouseMoved_ = on; }

  WindowDelegate *delegate() const { return delegate_; }
  void setDelegate(WindowDelegate *d) { delegate_ = d; }

  // Tracking areas of the content view (rectangles that report mouse enter/exit).
  const std::vector<Rect> &trackingAreas() const { return trackingAreas_; }
  void addTrackingArea(const Rect &r) { trackingAreas_.push_back(r); }
  void removeTrackingArea(size_t index);

  // Where the application hands the events it dispatches to this window.
  std::function<void(const Event &)> eventHandler;

private:
  Rect frame_;
  uint32_t styleMask_;
  std::string title_;
  void *contentView_ = nullptr;
  bool visible_ = false;
  bool miniaturized_ = false;
  int level_ = 0;
  bool acceptsMouseMoved_ = false;
  int displayCount_ = 0;
  WindowDelegate *delegate_ = nullptr;
  std::vector<Rect> trackingAreas_;
};
}  // namespace papp
