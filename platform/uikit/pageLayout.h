// The page laid out: the minimal content width of the page, and its minimal height for a
// width, as the host asks for them to fit its window.
//
// Layout runs on a copy of the page that the kit's own cascade prepares: every element gets the
// display that the kit's cascade gives it (so an element hidden through the kit takes no room,
// and layout never disagrees with what the host reads back), and the host's style settings
// join the element's style attribute. Every other property (box sizes, margins, padding,
// borders, fonts, floats, positions) is the layout engine's, cascaded from the page's sheets
// (<style>, linked and imported, as far as they have arrived), the style attributes and the
// kit's defaults (defaultStyle.h), except that a container of outside content clips what
// overflows it (UIKIT_OUTSIDE_CONTENT) and that table cells span at most 1000 columns and 65534
// rows, as in browsers. Images take their natural size from the bytes the host answered,
// unless the page gives one.
//
// The layout is made when it is asked for, at most once per change of the page (markup, text,
// attributes, styles, state, arriving resources), and answers every later question from it.
#pragma once

#include <cstdint>
#include <memory>

namespace uikit
{
struct Window;

class PageLayout
{
public:
  explicit PageLayout(Window *w);
  ~PageLayout();

  uint32_t minWidth();
  uint32_t minHeight(uint32_t width);
  // How often the page was laid out (tests see that unchanged pages are not laid out again).
  uint64_t builds() const { return builds_; }

private:
  struct Document;
  void ensure();

  Window *w_;
  std::unique_ptr<Document> doc_;
  uint64_t builtFor_ = 0;
  bool built_ = false;
  uint64_t builds_ = 0;
  int32_t minWidth_ = -1;
  int64_t heightWidth_ = -1;
  uint32_t height_ = 0;
};

// The window's layout, made on first use.
PageLayout &pageLayout(Window *w);
}  // namespace uikit
