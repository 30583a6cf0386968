// The page's minimal sizes (the kit's entries 13 and 14) come from laying the page out with its
// style sheets, its images' sizes and the kit's fixed font metric (16-pixel text, every glyph
// 8 pixels wide), and follow every change of the page.
#include "uiKitFixture.h"

#include <thread>

using namespace uikit_test;

namespace
{
// The header of a PNG image of the given size (all that the kit reads of it).
std::string png(uint32_t w, uint32_t h)
{
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8)
      b.push_back(char((v >> shift) & 0xFF));
  return b + std::string("\x08\x06\0\0\0", 5);
}

class UiKitLayout : public KitWindow
{
protected:
  uint32_t width() { return api->SciterGetMinWidth(hwnd); }
  uint32_t height(uint32_t atWidth) { return api->SciterGetMinHeight(hwnd, atWidth); }
  void setStyle(const char *id, const char *name, const std::string &value)
  {
    std::u16string v = u16(value);
    ASSERT_EQ(api->SciterSetStyleAttribute(byId(id), name, v.c_str()), UIKIT_OK);
  }
};

const char kNoMargins[] = "<style>body { margin: 0 } p { margin: 0 }</style>";
}  // namespace

TEST_F(UiKitLayout, SizesOfBoxesTextAndImages)
{
  files["img/wide.png"] = png(30, 20);
  files["img/box.svg"] = "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg' width='48' height='24'></svg>";
  struct Case
  {
    const char *what;
    std::string body;
    uint32_t minWidth;
    uint32_t atWidth;
    uint32_t minHeight;
  } cases[] = {
    // 100 + 2 * (5 + 2 + 7) wide, 50 + 2 * (5 + 2 + 7) high.
    {"a fixed box", "<div style='width:100px;height:50px;padding:5px;border:2px solid;margin:7px'></div>", 128, 128, 78},
    {"the box in a wider window", "<div style='width:100px;height:50px;padding:5px;border:2px solid;margin:7px'></div>",
      128, 400, 78},
    // The longest word is the narrowest the text goes; each line is 16 pixels high.
    {"text at its minimal width", "<p>aaaa bbbb cccccccc</p>", 64, 64, 48},
    {"text wrapped into two lines", "<p>aaaa bbbb cccccccc</p>", 64, 80, 32},
    {"text on one line", "<p>aaaa bbbb cccccccc</p>", 64, 144, 16},
    {"a larger font", "<p style='font-size:20px'>abcd</p>", 40, 40, 20},
    {"an image's natural size", "<img style='display:block' src='img/wide.png'>", 30, 30, 20},
    {"an SVG image's size", "<img style='display:block' src='img/box.svg'>", 48, 48, 24},
    {"the page's own image size", "<img style='display:block' src='img/wide.png' width=60 height=45>", 60, 60, 45},
    {"an image that never came", "<img style='display:block' src='img/none.png'>", 0, 0, 0},
    {"the default body margin", "</style><style>body { margin: 8px }</style><div style='width:10px;height:10px'>", 26, 26,
      26},
    // A cell spans at most the 1000 columns browsers lay out (each empty column is 2 pixels of
    // spacing here): a span of 2147483647 columns took the layout over a minute and 2.8 GB.
    {"a cell over two columns", "<table style='border-spacing:2px'><tr><td colspan=2 style='padding:0'></td></tr></table>",
      6, 6, 4},
    {"a cell over 1000 columns", "<table style='border-spacing:2px'><tr><td colspan=1000 style='padding:0'></td></tr></table>",
      2002, 2002, 4},
    {"a cell over 1001 columns", "<table style='border-spacing:2px'><tr><td colspan=1001 style='padding:0'></td></tr></table>",
      2002, 2002, 4},
    {"a span past 32 bits", "<table style='border-spacing:2px'><tr><td colspan=4294967297 style='padding:0'></td></tr></table>",
      2002, 2002, 4},
    {"a span written loosely", "<table style='border-spacing:2px'><tr><td colspan=' +1200.5' style='padding:0'></td></tr></table>",
      2002, 2002, 4},
    {"a span of none", "<table style='border-spacing:2px'><tr><td colspan=0 style='padding:0'></td></tr></table>", 4, 4, 4},
    // A container of outside content holds its floats (as its clipped box in the live view does).
    {"a float beside the text after it", "</style><style>html { width: 200px }</style>"
      "<div><div style='float:left;width:10px;height:30px'></div></div><p>after</p>", 200, 200, 30},
    {"a float inside outside content", "</style><style>html { width: 200px }</style>"
      "<div data-uk-outside><div style='float:left;width:10px;height:30px'></div></div><p>after</p>", 200, 200, 46},
    // The root's fixed size holds its content, whatever overflows it.
    {"a root with a fixed size", "</style><style>html { width: 900px; height: 500px }</style><div style='height:900px'>",
      900, 900, 500},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(load(std::string(kNoMargins) + c.body));
    EXPECT_EQ(width(), c.minWidth);
    EXPECT_EQ(height(c.atWidth), c.minHeight);
  }
}

TEST_F(UiKitLayout, HiddenElementsTakeNoRoomAndChangesGrowAndShrinkTheSize)
{
  ASSERT_TRUE(load(std::string(kNoMargins) +
    "<div id=a style='height:10px'></div><div id=b style='height:20px'></div><p id=t>abc</p><div id=list></div>"));
  EXPECT_EQ(width(), 24u);
  EXPECT_EQ(height(24), 46u);

  // display: none (the host's "display" function) takes the element out; visibility: hidden
  // (the host's "hide") keeps its room, as the kit's own cascade says.
  setStyle("b", "display", "none");
  EXPECT_EQ(height(24), 26u);
  setStyle("a", "visibility", "hidden");
  EXPECT_EQ(height(24), 26u);
  setStyle("b", "display", "block");
  EXPECT_EQ(height(24), 46u);

  // Text, markup and style changes.
  std::u16string longer = u"abcdefghijkl";
  ASSERT_EQ(api->SciterSetElementText(byId("t"), longer.c_str(), uint32_t(longer.size())), UIKIT_OK);
  EXPECT_EQ(width(), 96u);
  std::string rows = "<div style='height:30px'></div><div style='height:40px'></div>";
  ASSERT_EQ(api->SciterSetElementHtml(byId("list"), reinterpret_cast<const uint8_t *>(rows.data()),
              uint32_t(rows.size()), UIKIT_SIH_REPLACE_CONTENT),
    UIKIT_OK);
  EXPECT_EQ(height(96), 116u);
  setStyle("list", "display", "none");
  EXPECT_EQ(height(96), 46u);
  std::u16string shorter = u"ab";
  ASSERT_EQ(api->SciterSetElementText(byId("t"), shorter.c_str(), uint32_t(shorter.size())), UIKIT_OK);
  EXPECT_EQ(width(), 16u);
  ASSERT_EQ(api->SciterSetAttributeByName(byId("a"), "style", u"height:5px"), UIKIT_OK);
  EXPECT_EQ(height(16), 41u);
}

TEST_F(UiKitLayout, LaidOutOncePerChange)
{
  ASSERT_TRUE(load(std::string(kNoMargins) + "<p id=t>abc</p>"));
  uint32_t before = drv->layoutCount(hwnd);
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(width(), 24u);
    EXPECT_EQ(height(24), 16u);
    EXPECT_EQ(height(100), 16u);
  }
  EXPECT_EQ(drv->layoutCount(hwnd), before + 1);
  std::u16string text = u"abcd";
  api->SciterSetElementText(byId("t"), text.c_str(), uint32_t(text.size()));
  api->SciterSetElementText(byId("t"), text.c_str(), uint32_t(text.size()));
  EXPECT_EQ(drv->layoutCount(hwnd), before + 1);  // nothing laid out until asked
  EXPECT_EQ(width(), 32u);
  EXPECT_EQ(height(32), 16u);
  EXPECT_EQ(drv->layoutCount(hwnd), before + 2);
}

TEST_F(UiKitLayout, EverySheetOfThePageCountsAsItArrives)
{
  // A linked sheet imports a sheet beside it, which imports one from a sub-folder; an inline
  // sheet imports one relative to the page. The last answer comes later, from another thread.
  files["css/main.css"] = "@import 'box.css'; #a { height: 11px }";
  files["css/box.css"] = "@import url(\"parts/wide.css\"); #a { width: 70px }";
  later["css/parts/wide.css"] = true;
  files["inline.css"] = "#b { height: 13px; width: 10px }";
  ASSERT_TRUE(load(std::string(kNoMargins) +
    "<link rel=stylesheet href=css/main.css><style>@import \"inline.css\"; #b { border: 1px solid }</style>"
    "<div id=a></div><div id=b></div>"));
  EXPECT_EQ(width(), 70u);
  EXPECT_EQ(height(70), 11u + 15u);

  std::string late = "#a { width: 90px !important }";
  std::thread http([&] {
    api->SciterDataReady(hwnd, u"css/parts/wide.css", reinterpret_cast<const uint8_t *>(late.data()),
      uint32_t(late.size()));
  });
  http.join();
  EXPECT_EQ(width(), 70u);  // taken in by the kit's thread
  drv->pump(hwnd, 5000);
  EXPECT_EQ(width(), 90u);
}

TEST_F(UiKitLayout, SheetsThatImportThemselvesEnd)
{
  files["loop.css"] = "@import 'loop.css'; @import url(./twice.css); #a { width: 5px }";
  files["twice.css"] = "@import 'loop.css'; @import 'twice.css'; #a { height: 3px }";
  ASSERT_TRUE(load(std::string(kNoMargins) + "<style>@import 'loop.css';</style><div id=a></div>"));
  EXPECT_EQ(width(), 5u);
  EXPECT_EQ(height(5), 3u);
  EXPECT_EQ(style(byId("a"), "display"), "block");
}
