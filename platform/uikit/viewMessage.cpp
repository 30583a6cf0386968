#include "platform/uikit/viewMessage.h"

#include <json/json.h>

#include <memory>

namespace uikit
{
namespace
{
// An action is one flat object: the reader refuses anything nested deeper than that while it
// reads, so a deeply nested message costs no more stack than a flat one.
constexpr int kDepthLimit = 2;

std::optional<ViewAction> parse(std::string_view message)
{
  if (message.size() > kViewMessageLimit)
    return std::nullopt;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = kDepthLimit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value msg;
  std::string errors;
  if (!reader->parse(message.data(), message.data() + message.size(), &msg, &errors) || !msg.isObject())
    return std::nullopt;
  auto member = [&](std::string_view name) { return msg.find(name.data(), name.data() + name.size()); };
  const Json::Value *t = member("t");
  const Json::Value *id = member("id");
  const Json::Value *value = member("value");
  if (!t || !t->isString() || !id || !id->isUInt64())
    return std::nullopt;
  ViewAction action{ViewAction::Kind::Click, id->asUInt64(), {}};
  if (action.uid == 0)
    return std::nullopt;
  const std::string kind = t->asString();
  if (kind == "click")
    action.kind = ViewAction::Kind::Click;
  else if (kind == "toggle")
    action.kind = ViewAction::Kind::Toggle;
  else if (kind == "type" || kind == "select")
  {
    if (!value || !value->isString())
      return std::nullopt;
    action.kind = kind == "type" ? ViewAction::Kind::Type : ViewAction::Kind::Select;
    action.value = value->asString();
  }
  else
    return std::nullopt;
  return action;
}
}  // namespace

std::optional<ViewAction> parseViewAction(std::string_view message) noexcept
{
  try
  {
    return parse(message);
  }
  catch (...)
  {
    // The reader throws past its depth limit; whatever else it or an allocation throws, the
    // message is simply not an action.
    return std::nullopt;
  }
}
}  // namespace uikit
