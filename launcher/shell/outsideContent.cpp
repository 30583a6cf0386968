/*
 * Puts already checked outside markup into an element, first marking that element as an
 * outside-content container if it carries no mark yet.
 */
#include "launcher/shell/outsideContent.h"

#include "launcher/shell/uiKitLoader.h"

namespace
{
void ignore_text(const char16_t *, uint32_t, void *) {}
}  // namespace

void insert_outside_html(HELEMENT container, std::string_view checkedHtml, uint32_t where)
{
  const UiKitApi *kit = load_ui_kit();
  // The callback discards the text, so this call only tests whether the mark exists. A missing
  // mark is set to an empty value before any markup is inserted, so the markup never lands in an
  // unmarked element.
  if (kit->SciterGetAttributeByNameCB(container, UIKIT_OUTSIDE_CONTENT, ignore_text, nullptr) != UIKIT_OK)
    kit->SciterSetAttributeByName(container, UIKIT_OUTSIDE_CONTENT, u"");
  kit->SciterSetElementHtml(container, reinterpret_cast<const uint8_t *>(checkedHtml.data()),
    uint32_t(checkedHtml.size()), where);
}
