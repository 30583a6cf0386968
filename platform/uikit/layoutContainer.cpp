#include "platform/uikit/layoutContainer.h"

#include "platform/uikit/resourceUrl.h"
#include "platform/uikit/styleSheet.h"
#include "platform/uikit/window.h"

#include <algorithm>

namespace uikit
{
namespace
{
// An @import's or a link's reference as the layout engine hands it over: possibly still in
// url(...) or in quotes.
std::string bareReference(std::string_view ref)
{
  while (!ref.empty() && (unsigned char)ref.front() <= ' ')
    ref.remove_prefix(1);
  while (!ref.empty() && (unsigned char)ref.back() <= ' ')
    ref.remove_suffix(1);
  if (ref.size() >= 4 && equalsNoCase(ref.substr(0, 4), "url("))
  {
    std::vector<std::string> refs = urlsOf(ref);
    return refs.empty() ? std::string() : refs.front();
  }
  if (ref.size() >= 2 && (ref.front() == '"' || ref.front() == '\'') && ref.back() == ref.front())
    ref = ref.substr(1, ref.size() - 2);
  return std::string(ref);
}
}  // namespace

litehtml::uint_ptr LayoutContainer::create_font(const litehtml::tchar_t *, int size, int, litehtml::font_style,
  unsigned int, litehtml::font_metrics *fm)
{
  size = std::max(size, 1);
  if (fm)
  {
    fm->height = size;
    fm->descent = size / 4;
    fm->ascent = size - fm->descent;
    fm->x_height = size / 2;
    fm->draw_spaces = false;
  }
  return litehtml::uint_ptr(size);  // the font is its size
}

int LayoutContainer::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr font)
{
  size_t glyphs = 0;
  for (const char *p = text; p && *p; ++p)
    glyphs += (*p & 0xC0) != 0x80;  // one per UTF-8 sequence
  return glyphWidth(int(font), glyphs);
}

void LayoutContainer::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz)
{
  sz.width = sz.height = 0;
  if (!src)
    return;
  std::string url = resolveUrl(baseurl ? baseurl : "", src);
  auto known = images_.find(url);
  if (known == images_.end())
  {
    auto bytes = resource(w_, url);
    known = images_.emplace(url, bytes ? imageSize(*bytes) : ImageSize{}).first;
  }
  sz.width = known->second.width;
  sz.height = known->second.height;
}

void LayoutContainer::import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl)
{
  std::string resolved = resolveUrl(baseurl, bareReference(url));
  text.clear();
  // The engine reads an imported sheet at once, inside the importing one: a sheet that imports
  // itself (through any chain), chains deeper than the kit's cascade follows and pages with
  // more imports than that in all are cut short here.
  int depth = 0;
  bool cycle = false;
  for (std::string at = baseurl; !at.empty() && depth <= kMaxImportDepth; ++depth)
  {
    cycle |= at == resolved;
    auto up = importedFrom_.find(at);
    at = up == importedFrom_.end() ? std::string() : up->second;
  }
  if (cycle || depth > kMaxImportDepth || ++imports_ > kMaxImports)
    return;
  importedFrom_[resolved] = baseurl;
  if (isFetchable(resolved))
    if (auto bytes = resource(w_, resolved))
      text = *bytes;
  baseurl = resolved;  // the imported sheet's own references are relative to it
}

void LayoutContainer::get_client_rect(litehtml::position &client) const
{
  // No height: a page's height comes from its content, not from the window it fits.
  client.x = client.y = 0;
  client.width = viewportWidth_;
  client.height = 0;
}

void LayoutContainer::get_media_features(litehtml::media_features &media) const
{
  media.type = litehtml::media_type_screen;
  media.width = viewportWidth_;
  media.height = viewportHeight_;
  media.device_width = 1920;
  media.device_height = 1080;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

void LayoutContainer::get_language(litehtml::tstring &language, litehtml::tstring &culture) const
{
  language = "en";
  culture.clear();
}
}  // namespace uikit
