// UTF-8 and UTF-16 conversions at the kit's interface (the page is kept in UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace uikit
{
std::u16string utf8To16(std::string_view text);
std::string utf16To8(const char16_t *text, size_t length);
inline std::string utf16To8(std::u16string_view text) { return utf16To8(text.data(), text.size()); }
// Length of a zero-terminated UTF-16 text.
size_t utf16Length(const char16_t *text);
}  // namespace uikit
