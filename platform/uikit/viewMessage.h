// The messages a browser sends to the live view: one JSON object per WebSocket text message,
// {"t": <action>, "id": <node id>[, "value": <text>]}. Anything else is not an action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uikit
{
struct ViewAction
{
  enum class Kind
  {
    Click,
    Toggle,
    Type,
    Select
  };
  Kind kind;
  uint64_t uid;
  std::string value;  // the edit's text or the option's value (type and select)
};

// The longest message taken in (an edit's whole text fits).
constexpr size_t kViewMessageLimit = 256 * 1024;

// The action a message asks for; none for a message that is too long, not JSON, nested
// deeper than an action is, or whose members have other types or values (a node id is a
// whole number from 1 to 2^64-1; type and select need a string value). Never throws.
std::optional<ViewAction> parseViewAction(std::string_view message) noexcept;
}  // namespace uikit
