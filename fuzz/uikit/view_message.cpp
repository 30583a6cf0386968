// A message as a browser would send it to the live view: it is an action with a node id and,
// for typing and selections, a text, or it is nothing; never a crash, whatever its shape.
#include "platform/uikit/viewMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::string_view message(reinterpret_cast<const char *>(data), size);
  std::optional<uikit::ViewAction> action = uikit::parseViewAction(message);
  if (!action)
    return 0;
  // What the kit relies on: a real node id, and a text only where one belongs.
  if (action->uid == 0 || size > uikit::kViewMessageLimit)
    abort();
  bool textual = action->kind == uikit::ViewAction::Kind::Type || action->kind == uikit::ViewAction::Kind::Select;
  if (!textual && !action->value.empty())
    abort();
  return 0;
}
