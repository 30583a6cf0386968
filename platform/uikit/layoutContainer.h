// What layout asks of its surroundings: fonts with a fixed metric of the kit's own (text is
// 16 pixels high by default and every glyph is half as wide as its font is high, so a page
// has the same size on every machine, whatever fonts are installed), the natural sizes of
// images from the bytes the host answered, and imported sheets from those bytes. Layout asks
// the host for nothing itself: the page's sheets ask for every resource (pageSheets.h), and
// layout uses what has arrived.
#pragma once

#include "platform/uikit/imageSize.h"

#include <litehtml/litehtml.h>

#include <map>
#include <string>

namespace uikit
{
struct Window;

class LayoutContainer : public litehtml::document_container
{
public:
  explicit LayoutContainer(Window *w) : w_(w) {}

  // The width that the viewport and the media queries see (the window's width).
  void setViewport(int width, int height)
  {
    viewportWidth_ = width;
    viewportHeight_ = height;
  }

  // The fixed metric.
  static int glyphWidth(int fontSize, size_t glyphs) { return int((glyphs * size_t(fontSize) + 1) / 2); }

  litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight, litehtml::font_style italic,
    unsigned int decoration, litehtml::font_metrics *fm) override;
  void delete_font(litehtml::uint_ptr) override {}
  int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr, const litehtml::tchar_t *, litehtml::uint_ptr, litehtml::web_color,
    const litehtml::position &) override
  {
  }
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t *get_default_font_name() const override { return "sans-serif"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker &) override {}
  void load_image(const litehtml::tchar_t *, const litehtml::tchar_t *, bool) override {}
  void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz) override;
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint &) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders &, const litehtml::position &, bool) override {}
  void set_caption(const litehtml::tchar_t *) override {}
  void set_base_url(const litehtml::tchar_t *) override {}
  void link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) override {}
  void on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) override {}
  void set_cursor(const litehtml::tchar_t *) override {}
  void transform_text(litehtml::tstring &, litehtml::text_transform) override {}
  void import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl) override;
  void set_clip(const litehtml::position &, const litehtml::border_radiuses &, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position &client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *, const litehtml::string_map &,
    const std::shared_ptr<litehtml::document> &) override
  {
    return nullptr;
  }
  void get_media_features(litehtml::media_features &media) const override;
  void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;

private:
  Window *w_;
  int viewportWidth_ = 800;
  int viewportHeight_ = 600;
  std::map<std::string, ImageSize> images_;
  static constexpr int kMaxImportDepth = 16;
  static constexpr int kMaxImports = 256;
  std::map<std::string, std::string> importedFrom_;  // an imported sheet's URL -> its importer's
  int imports_ = 0;
};
}  // namespace uikit
