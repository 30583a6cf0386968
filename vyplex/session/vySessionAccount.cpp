// Account and shop actions: two-step code, Xbox link, user info, purchases, token
// renewal, items, tags, Tencent payments and the Steam link.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/session/vySessionAccountActions.h"
#include "vyplex/session/vySessionResults.h"

#include <cstdio>

namespace
{
// Parses an answer and looks its "status" up; false (with code 0xffff) for no JSON.
bool parse(const std::vector<uint8_t> &data, VyJson &json, uint32_t &code)
{
  // A body that is not JSON gives VY_RESULT_FAILED and false, and callers pass that code on to
  // complete unchanged.
  if (!json.parse(data))
  {
    code = VY_RESULT_FAILED;
    return false;
  }
  // A parsed answer returns true whatever its status. A missing or unknown "status" word maps to
  // VY_RESULT_FAILED through the status table and "OK" maps to 0, so callers test both the return
  // value and code == 0.
  code = vy_session_status_word_code(json.root["status"].toString());
  return true;
}

// Wraps text as a form part with only its data set. The Steam link uses it for the token and the
// application id, while the ticket bytes go into their part directly.
VyHttp::FormFile part(const std::string &text)
{
  VyHttp::FormFile f;
  f.data.assign(text.begin(), text.end());
  return f;
}

// Starts a plain request of an action; false (event set) when it cannot run.
template <class A>
bool launch(A *action, VyHttp::Handle req)
{
  // issue swallows the callbacks of a request that cannot start, so onFinish never sets the event
  // for it; setting it here keeps anyone waiting on the action from blocking.
  if (!action->issue(req))
  {
    action->event.set();
    return false;
  }
  return true;
}
} // namespace

// Each known method is a single bit. Any other value, including 0 and combinations such as 3 (1 |
// 2), falls to the empty word, which PurchaseAction then leaves out of the form.
const char *vy_payment_method_word(uint32_t method)
{
  switch (method)
  {
    case 1: return "qiwi";
    case 2: return "yam";
    case 4: return "pp";
    case 8: return "wm";
    case 16: return "amzn";
    case 32: return "hrv";
    default: return "";
  }
}

// --- two-step code, Xbox link, user info ------------------------------------------------

bool VySession::GetTwoStepCodeAction::start()
{
  // The reset marks the action as running. Every path out of start must lead to a set again: the
  // early return below, launch on failure, or onFinish of the request.
  event.reset();
  // Nothing pending (no password login asked for a code): nothing is sent.
  const VyHttp::Fields fields = session->twoStepFields();
  // Returns false with no callback, so the caller learns of the missing code only from the return
  // value.
  if (fields.empty())
  {
    event.set();
    return false;
  }
  // A GET, so the two-step fields travel in the query rather than in a form body.
  VyHttp::Handle req = VyHttp::instance()->newRequest(session->url(TwoStepCodeUrl), VyHttp::GET, fields, {}, this);
  // These three limits are set only by this action in the file; the other requests keep the HTTP
  // layer's defaults.
  req->connectTimeout = 60;
  req->totalTimeout = 60;
  req->lowSpeedTime = 60;
  return launch(this, req);
}

// Success rests only on a "Message" member, not on the status word. Its text is returned in a new
// VySessionString, cast to the interface before it becomes the void pointer so that the callback
// can cast straight back.
void VySession::GetTwoStepCodeAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  VyJson json;
  if (!json.parse(data) || !json.root.hasKey("Message"))
  {
    complete(VY_RESULT_FAILED, nullptr);
    return;
  }
  complete(0, static_cast<IVyplex2String *>(new VySessionString(json.root["Message"].toString())));
}

// The Xbox token goes in the xbl-authz-actor-10 header rather than the form. With no onData
// override, the result is just the status word through AsyncHttpAction::onData.
bool VySession::XboxLinkAction::start(const std::string &login, const std::string &xboxToken,
  const std::string &game)
{
  event.reset();
  return launch(this, VyHttp::instance()->newRequest(session->url(XboxLinkUrl), VyHttp::POST,
                        {{"game", game}, {"login", login}}, {{"xbl-authz-actor-10", xboxToken}}, this));
}

// Sends nothing: it builds the user info from its arguments and completes on the caller's thread
// before start returns, then sets the event, so a waiter sees it done at once.
bool VySession::BasicUserinfoAction::start(const std::string &userId, const std::string &nick,
  const std::string &token, const std::string &tags)
{
  event.reset();
  complete(0, static_cast<IVyplex2UserInfo *>(new VyBasicUserInfo(userId, nick, token, tags)));
  event.set();
  return true;
}

// --- purchases ------------------------------------------------------------------------

bool VySession::PurchCountAction::start(const std::string &token, const std::string &guid_)
{
  // The guid is kept so that onData can pick its entry out of the answer.
  event.reset();
  guid = guid_;
  return launch(this, VyHttp::instance()->newRequest(session->url(PurchaseCheckUrl), VyHttp::POST,
                        {{"guid", guid}, {"token", token}}, {}, this));
}

void VySession::PurchCountAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  VyJson json;
  uint32_t code;
  // On an OK answer, count starts at 0 and takes the value of the first "items" key equal to guid
  // ignoring case; for example {"ABC": 3} with guid "abc" gives 3, and no match leaves 0. On
  // failure count is not touched, and either way the result object is this member's address.
  if (parse(data, json, code) && code == 0)
  {
    count = 0;
    for (const auto &[name, value] : json.root["items"].getDict())
      if (vy_equals_no_case(name, guid))
      {
        count = int32_t(value.getInt());
        break;
      }
  }
  complete(code, &count);
}

bool VySession::MultiPurchCountAction::start(const std::string &token, const std::set<std::string> &guids_)
{
  event.reset();
  // The set is kept for onData, where VyItemPurchases is built from the answer and these guids.
  guids = guids_;
  VyHttp::Fields fields{{"token", token}};
  VyHttp::addArrayFields(fields, "guids", guids);
  return launch(this, VyHttp::instance()->newRequest(session->url(PurchaseCheckUrl), VyHttp::POST, fields, {}, this));
}

// A failed answer completes with its code and a null object; only an OK answer yields a new
// VyItemPurchases.
void VySession::MultiPurchCountAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  VyJson json;
  uint32_t code;
  if (parse(data, json, code) && code == 0)
    complete(0, static_cast<IVyplex2ItemPurchases *>(new VyItemPurchases(json.root, guids)));
  else
    complete(code, nullptr);
}

// The answer goes through AsyncHttpAction::onData, so the result is the status code only.
bool VySession::PurchaseAction::start(const std::string &token, const std::string &guid, uint32_t method)
{
  event.reset();
  VyHttp::Fields fields{{"guid", guid}, {"token", token}};
  // Method 4, for example, adds pay=pp, while a method with no word sends only guid and token.
  const std::string pay = vy_payment_method_word(method);
  if (!pay.empty())
    fields["pay"] = pay;
  return launch(this, VyHttp::instance()->newRequest(session->url(PurchaseUrl), VyHttp::POST, fields, {}, this));
}

// --- token renewal --------------------------------------------------------------------

VySession::RenewTokenAction::RenewTokenAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useFailback(), false)
{
}

// path, fields and firstUrl stay in the FailbackAction members because onError resends them. They
// go to path on the fail-back address, or to firstUrl's host pinned to that address when it is an
// IP.
bool VySession::RenewTokenAction::start(const std::string &token)
{
  event.reset();
  path = "/login_token.php";
  fields = {{"token", token}};
  firstUrl = session->url(TokenLoginUrl);
  return launch(this, VyHttp::instance()->newRequest(firstUrl, VyHttp::POST, fields, {}, this));
}

void VySession::RenewTokenAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  // This override replaces FailbackAction::onData, so it clears the repeat flag itself: any answer
  // ends a repeat.
  failbackRunning = false;
  VyJson json;
  uint32_t code;
  if (parse(data, json, code) && code == 0)
  {
    // setRenewedToken receives token_exp as an integer, which is read only when the token is
    // present.
    const std::string token = json.root["token"].toString();
    // An answer without a token is no renewal: the session keeps the token it has.
    if (token.empty())
      code = VY_RESULT_FAILED;
    else
      session->setRenewedToken(token, json.root["token_exp"].getInt());
  }
  complete(code, nullptr);
}

// --- items ----------------------------------------------------------------------------

bool VySession::ItemInfoAction::start(const std::string &guid, const std::string &token)
{
  event.reset();
  // The token is optional here: an empty one is left out of the form.
  VyHttp::Fields fields{{"guid", guid}};
  if (!token.empty())
    fields["token"] = token;
  return launch(this, VyHttp::instance()->newRequest(session->url(ItemInfoUrl), VyHttp::POST, fields, {}, this));
}

void VySession::ItemInfoAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  VyJson json;
  uint32_t code;
  if (!parse(data, json, code) || code != 0)
  {
    complete(code, nullptr);
    return;
  }
  // A null from vy_item_info_from_answer turns an OK status into VY_RESULT_FAILED.
  VyItemInfo *info = vy_item_info_from_answer(json.root);
  if (info)
    complete(0, static_cast<IVyplex2ItemInfo *>(info));
  else
    complete(VY_RESULT_FAILED, nullptr);
}

bool VySession::MultiItemInfoAction::start(const std::set<std::string> &guids_, const std::string &token)
{
  event.reset();
  // The set is kept for VyItemsInfo, which onData builds from the answer.
  guids = guids_;
  // Unlike the single-item request, the token is sent even when it is empty.
  VyHttp::Fields fields{{"token", token}};
  VyHttp::addArrayFields(fields, "guids", guids);
  return launch(this, VyHttp::instance()->newRequest(session->url(ItemInfoUrl), VyHttp::POST, fields, {}, this));
}

void VySession::MultiItemInfoAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  VyJson json;
  uint32_t code;
  if (parse(data, json, code) && code == 0)
    complete(0, static_cast<IVyplex2ItemsInfo *>(new VyItemsInfo(json.root, guids)));
  else
    complete(code, nullptr);
}

// --- tags -----------------------------------------------------------------------------

VySession::TagUserAction::TagUserAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useFailback(), false)
{
}

bool VySession::TagUserAction::start(const std::string &token, const std::set<std::string> &tags)
{
  event.reset();
  path = "/tag.php";
  fields = {{"token", token}};
  // The tag set goes as array fields. On an OK answer its "tags" string replaces the session's
  // tags; otherwise they stay as they were.
  VyHttp::addArrayFields(fields, "tags", tags);
  firstUrl = session->url(TagUserUrl);
  return launch(this, VyHttp::instance()->newRequest(firstUrl, VyHttp::POST, fields, {}, this));
}

void VySession::TagUserAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  VyJson json;
  uint32_t code;
  if (parse(data, json, code) && code == 0)
    session->setTags(json.root["tags"].toString());
  complete(code, nullptr);
}

// --- Tencent --------------------------------------------------------------------------

VySession::TencentBuyGoldAction::TencentBuyGoldAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useFailback(), false)
{
}

bool VySession::TencentBuyGoldAction::start(const std::string &token, uint32_t amount)
{
  event.reset();
  path = "/purchase_gold.php";
  char gold[16];
  // %u of a 32-bit value has at most 10 digits, as in 4294967295, so 16 bytes always hold it with
  // its terminator.
  snprintf(gold, sizeof(gold), "%u", amount);
  fields = {{"gold", gold}, {"token", token}};
  firstUrl = session->url(TencentBuyGoldUrl);
  return launch(this, VyHttp::instance()->newRequest(firstUrl, VyHttp::POST, fields, {}, this));
}

void VySession::TencentBuyGoldAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  // Only the status word counts: a body that is not JSON gives VY_RESULT_FAILED, and there is
  // never a result object.
  complete(vy_session_status_code(data), nullptr);
}

VySession::TencentPaymentConfAction::TencentPaymentConfAction(VySession *s, int32_t slot_, int32_t kind_,
  IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useFailback(), false)
{
}

bool VySession::TencentPaymentConfAction::start()
{
  event.reset();
  // A cached value above zero answers at once, with no request, on the caller's thread; a cached
  // value of 0 or below always asks the server.
  if (session->paymentConfValueNow() > 0)
  {
    complete(0, session->paymentConfValue());
    event.set();
    return true;
  }
  path = "/payment_conf.php";
  firstUrl = session->url(TencentPaymentConfUrl);
  // The first attempt is a GET; a repeat is a form POST without fields.
  return launch(this, VyHttp::instance()->newRequest(firstUrl, VyHttp::GET, {}, {}, this));
}

void VySession::TencentPaymentConfAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  VyJson json;
  uint32_t code;
  if (parse(data, json, code) && code == 0)
  {
    // itc_ulvars is read as a float and stored before completing, so the next start finds it
    // cached when it is above zero.
    session->setPaymentConfValue(json.root["itc_ulvars"].getFloat());
    complete(0, session->paymentConfValue());
  }
  else
    complete(code, nullptr);
}

// --- Steam link -----------------------------------------------------------------------

VySession::SteamLinkTokenAction::SteamLinkTokenAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  FailbackAction(s, slot_, kind_, cb, s->useFailback(), false)
{
}

bool VySession::SteamLinkTokenAction::start(const std::string &token, const std::vector<uint8_t> &ticket,
  int32_t appId)
{
  event.reset();
  path = "/steam_link.php";
  char id[16];
  // A 32-bit int is at most 11 characters, as in -2147483648, which fits the 16 bytes.
  snprintf(id, sizeof(id), "%d", appId);
  // The parts from an earlier start are dropped first. Being non-empty, they also make a fail-back
  // repeat resend this request as multipart.
  parts.clear();
  parts["token"] = part(token);
  // The ticket bytes go into the code part as they are, with no text conversion.
  parts["code"].data = ticket;
  parts["app_id"] = part(id);
  firstUrl = session->url(SteamLinkUrl);
  return launch(this, VyHttp::instance()->newRequest(firstUrl, parts, {}, this));
}

void VySession::SteamLinkTokenAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  failbackRunning = false;
  VyJson json;
  uint32_t code;
  if (!parse(data, json, code) || code != 0)
  {
    complete(code, nullptr);
    return;
  }
  // An OK answer must still carry a token: an empty one gives VY_RESULT_FAILED, otherwise it is
  // returned in a new VySessionString.
  const std::string token = json.root["token"].toString();
  if (token.empty())
    complete(VY_RESULT_FAILED, nullptr);
  else
    complete(0, static_cast<IVyplex2String *>(new VySessionString(token)));
}
