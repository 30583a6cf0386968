#include "launcher/script_api/scriptHttp.h"

#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonFunction.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyJsoner.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/vyHttp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

std::atomic<uint32_t> script_http_total_timeout{60};

namespace
{
// Posts the answer to the closure (or null after a failure); sets its waitable event, when it
// has one, at the end.
class HttpCallCb final : public IHttpCallback
{
public:
  HttpCallCb(PivonObject *closure, VyEvent *waitable) : closure_(closure), waitable_(waitable) {}
  bool onStart(const std::string &) override { return !script_shutdown_event.isSet(); }
  // The answer is kept here and posted at the finish, when the transfer has let go of its
  // own copy: the answer is never held more than twice, even while the script's string
  // is made of it.
  void onData(const std::string &, const std::vector<uint8_t> &data) override
  {
    if (script_shutdown_event.isSet() || !closure_)
      return;
    const char *bytes = reinterpret_cast<const char *>(data.data());
    const void *zero = std::memchr(bytes, 0, data.size());
    size_t len = zero ? size_t(static_cast<const char *>(zero) - bytes) : data.size();
    answer_.assign(bytes, len);
    answered_ = true;
  }
  void onError(const std::string &, int) override
  {
    if (script_shutdown_event.isSet() || !closure_)
      return;
    post_script_callback(new ScriptCbOwnerNull(closure_));
  }
  void onFinish(const std::string &) override
  {
    if (answered_ && closure_ && !script_shutdown_event.isSet())
      post_script_callback(new ScriptCbOwnerString(closure_, std::move(answer_)));
    free_script_object(closure_);
    if (waitable_)
      waitable_->set();
    delete this;
  }

private:
  PivonObject *closure_;
  VyEvent *waitable_;
  std::string answer_;
  bool answered_ = false;
};

// Ignores the answer; sets its waitable event, when it has one, at the end.
class HttpEasyCb final : public IHttpCallback
{
public:
  explicit HttpEasyCb(VyEvent *waitable) : waitable_(waitable) {}
  bool onStart(const std::string &) override { return !script_shutdown_event.isSet(); }
  void onData(const std::string &, const std::vector<uint8_t> &) override {}
  void onFinish(const std::string &) override
  {
    if (waitable_)
      waitable_->set();
    delete this;
  }

private:
  VyEvent *waitable_;
};

bool fetchable(const char *url)
{
  std::string scheme = vy_url_scheme(url);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (scheme == "http" || scheme == "https")
    return true;
  debug("Refused to request %s: only http and https are fetched", url);
  return false;
}

bool start(VyHttp::Handle req)
{
  if (!req)
    return false;
  req->totalTimeout = script_http_total_timeout.load();
  // A script's web service answers (news, JSON) are capped like the account session's.
  req->maxAnswerSize = VyHttp::instance()->settings().maxServiceAnswerSize;
  return VyHttp::instance()->startRequest(req);
}

// The text of a member's key or value; false for values that have none.
bool member_text(const PivonObject &o, std::string &out)
{
  char buf[64];
  switch (o.valueType())
  {
  case OT_STRING: out = std::string(o.asString() ? o.asString() : ""); return true;
  case OT_INTEGER: snprintf(buf, sizeof(buf), "%lld", (long long)o.asInteger()); out = buf; return true;
  case OT_FLOAT: snprintf(buf, sizeof(buf), "%g", double(o.asFloat())); out = buf; return true;
  case OT_BOOL: out = std::string(o.asBool() ? "true" : "false"); return true;
  default: return false;
  }
}

// The JSON object text of one table, array or class: every member as a string member.
bool json_object(const PivonObject &value, std::string &body)
{
  PVObjectType t = value.valueType();
  if ((t != OT_TABLE && t != OT_ARRAY && t != OT_CLASS) || !value.beginIteration())
  {
    debug("Couldn't iterate JSON object");
    return false;
  }
  VyJsoner writer;
  bool ok = true;
  PivonObject k, v;
  while (value.nextIteration(k, v))
  {
    std::string key, text;
    // Nested containers and null have no text: the call fails rather than send a guess.
    if (!member_text(k, key) || !member_text(v, text))
    {
      debug("Unsupported JSON object type %d", int32_t(uint32_t(member_text(k, key) ? v.valueType() : k.valueType())));
      ok = false;
      break;
    }
    writer.root.at(key).setString(text);
  }
  value.endIteration();
  if (!ok)
    return false;
  if (writer.root.empty())
  {
    // An empty object is not sent: the writer has nothing to write.
    debug("Value type incompatible with JSON");
    return false;
  }
  return writer.write(body);
}
} // namespace

bool script_json_body(const PivonObject &data, std::string &body)
{
  body.clear();
  switch (data.valueType())
  {
  case OT_STRING: body = data.asString() ? data.asString() : ""; return true;
  case OT_ARRAY:
    body.assign(1, '[');
    for (PVInteger i = 0; i < data.length(); i++)
    {
      if (body.size() > 1)
        body.push_back(',');
      if (!json_object(data.slotValue(i), body))
        return false;
    }
    body.push_back(']');
    return true;
  case OT_TABLE: return json_object(data, body);
  default: debug("Unsupported JSON object type %d", int32_t(uint32_t(data.valueType()))); return false;
  }
}

void getGameNews(const char *url, PivonObject closure)
{
  if (closure.isNullValue())
    return;
  if (!url || !fetchable(url))
    return;
  setup_ca_for_url(url);
  auto *cb = new HttpCallCb(new PivonObject(closure), nullptr);
  VyHttp::Handle req = VyHttp::instance()->newRequest(url, VyHttp::GET, VyHttp::Fields(), VyHttp::Headers(), cb);
  start(req);
}

bool httpDoPostJson(const char *url, const PivonObject &data, const PivonObject &closure, bool async)
{
  if (!url || !*url)
    return false;
  if (!fetchable(url))
    return false;
  std::string body;
  if (!script_json_body(data, body))
    return false;
  VyHttp::Headers headers{{"Content-Type", "application/json"}};
  VyEvent *waitable = nullptr;
  if (!async)
  {
    debug("Created waitable event #%u for %s", uint32_t(waitable_events.size()), "JSON sender");
    waitable = new VyEvent();
    waitable_events.push_back(waitable);
  }
  IHttpCallback *cb = closure.valueType() == OT_CLOSURE ? static_cast<IHttpCallback *>(new HttpCallCb(new PivonObject(closure), waitable))
                                                        : static_cast<IHttpCallback *>(new HttpEasyCb(waitable));
  VyHttp::Handle req = VyHttp::instance()->newRequest(url, VyHttp::Bytes(body.begin(), body.end()), headers, cb);
  return start(req);
}

bool httpPostJson(const char *url, PivonObject data, PivonObject closure) { return httpDoPostJson(url, data, closure, true); }
bool httpPostJsonSync(const char *url, PivonObject data, PivonObject closure)
{
  return httpDoPostJson(url, data, closure, false);
}
