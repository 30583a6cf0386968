// The natural size of an image from its bytes (PNG, GIF, JPEG, BMP, WebP and SVG), read from the
// header alone: the kit lays images out but draws none.
#pragma once

#include <cstdint>
#include <string_view>

namespace uikit
{
struct ImageSize
{
  int32_t width = 0;
  int32_t height = 0;
};

// {0, 0} when the bytes are no image of a known format.
ImageSize imageSize(std::string_view bytes);
}  // namespace uikit
