// Markup from outside sources (the service's news, texts a script builds markup from) enters the
// page only through here, checked by sanitize_html_fragment (htmlSanitizer.h): the element it is
// put into is marked as a container of outside content (UIKIT_OUTSIDE_CONTENT), which the UI kit
// keeps whatever that content draws inside of. The mark is an attribute of the kit's own, which
// the check strips from outside markup, so no markup can set or take it.
#pragma once

#include "platform/uikit/uiKitApi.h"

#include <string_view>

// Puts checked markup into `container` with one of the kit's placements (UIKIT_SIH_...).
void insert_outside_html(HELEMENT container, std::string_view checkedHtml, uint32_t where);
