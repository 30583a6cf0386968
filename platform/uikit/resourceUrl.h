// URLs of the page's resources: a reference in a style sheet (an @import, a url()) is
// relative to the sheet that holds it; a sheet of the page itself (a <style> element) and the
// page's own references are relative to the page, which has no base URL, so they stay as written.
#pragma once

#include <string>
#include <string_view>

namespace uikit
{
// The reference resolved against `base` (the URL of the sheet that holds it). An empty base
// leaves the reference as written.
std::string resolveUrl(std::string_view base, std::string_view ref);
// False for references that name nothing to fetch: empty ones, fragments ("#x") and data: URLs.
bool isFetchable(std::string_view ref);
}  // namespace uikit
