// The login actions: one request each to one endpoint of the account service, and the
// login answer they share.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/session/vySessionAccountActions.h"

#include <cstdio>

namespace
{
std::string decimal(uint32_t v)
{
  // Formats an unsigned 32-bit value. The 16-byte buffer fits the longest case, 4294967295, which
  // is ten digits plus the terminator.
  char b[16];
  snprintf(b, sizeof(b), "%u", v);
  return b;
}

std::string signedDecimal(int32_t v)
{
  // The signed twin of decimal. Its longest text, -2147483648, is eleven characters, so the same
  // buffer fits.
  char b[16];
  snprintf(b, sizeof(b), "%d", v);
  return b;
}

// The application id and machine identifier of the password and two-step logins.
void addClientFields(VyHttp::Fields &fields, uint32_t appId, bool client)
{
  // A nonzero id is sent twice, as "gapp_id" and "app_id" (for example 4021 becomes "4021" in
  // both). A zero id sends "nojwt" = "1" instead and no id field at all.
  if (appId != 0)
  {
    fields["gapp_id"] = decimal(appId);
    fields["app_id"] = decimal(appId);
  }
  else
    fields.insert_or_assign("nojwt", std::string(1, '1'));
  // The machine identifier is always sent. The flag only picks the field name: "client" when true,
  // "declient" when false.
  fields[client ? "client" : "declient"] = vy_machine_id();
}

VyHttp::FormFile part(const std::string &text)
{
  // Wraps a text as a multipart part. The text's bytes become the part's data, and the other
  // members keep their defaults.
  VyHttp::FormFile f;
  f.data.assign(text.begin(), text.end());
  return f;
}
} // namespace

// --- shared -------------------------------------------------------------------------

VySession::CommonLoginAction::CommonLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb,
  bool canRepeat, bool reject) :
  FailbackAction(s, slot_, kind_, cb, canRepeat && s->useFailback(), false), rejectPsnRestricted(reject)
{
}

void VySession::CommonLoginAction::addAppId(VyHttp::Fields &target)
{
  // Adds only "gapp_id", and only for a nonzero application id. A platform login that sets its own
  // "app_id" keeps it untouched.
  if (session->applicationId() != 0)
    target["gapp_id"] = decimal(session->applicationId());
}

bool VySession::CommonLoginAction::send(const std::string &url, VyHttp::Handle req)
{
  // firstUrl is stored before the request starts, so a fail-back repeat from onError can already
  // find it. When issue fails, the request's callbacks are swallowed and nothing will finish the
  // action. The event is therefore set here to mark it finished, and false tells run to drop it.
  firstUrl = url;
  if (!issue(req))
  {
    event.set();
    return false;
  }
  return true;
}

void VySession::CommonLoginAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  // Clears the fail-back flag, then completes with the parsed code and no result object. complete
  // does not set the event.
  failbackRunning = false;
  complete(parseLoginAnswer(data), nullptr);
}

uint32_t VySession::CommonLoginAction::parseLoginAnswer(const std::vector<uint8_t> &answer)
{
  VyJson json;
  // An answer that is not JSON fails outright. Anything parsed goes to loginAnswer, so the status
  // handling lives in one place.
  if (!json.parse(answer))
    return VY_RESULT_FAILED;
  return loginAnswer(json.root);
}

uint32_t VySession::CommonLoginAction::loginAnswer(const VyParserVal &root)
{
  // A status word outside the table gives 0xffff. That is nonzero, so it goes to mapLoginError and
  // comes back unchanged.
  const uint32_t code = vy_session_status_word_code(root["status"].toString());
  if (code != 0)
    return mapLoginError(root, code);
  std::string tags = root["tags"].toString();
  // The tag check runs before setLoginResult, so a rejected account (code 16) leaves the session's
  // login data as it was. For example, tags "beta,psnrestricted" split on commas contain the word.
  // Only actions built with reject set refuse it.
  if (rejectPsnRestricted && vy_split_to_set(tags, ',').count("psnrestricted"))
    return 16;
  // The tags were only needed for the check above, so they are moved in. "token_exp" is read as a
  // number; the other members are read as text.
  session->setLoginResult(root["login"].toString(), root["nick"].toString(), root["user_id"].toString(),
    root["token"].toString(), root["jwt"].toString(), std::move(tags), root["lang"].toString(), root["token_exp"].getInt());
  // The hook runs after the session holds the new login, so a subclass adds its extras on top of
  // it.
  onLoginAnswer(root);
  return 0;
}

uint32_t VySession::CommonLoginAction::mapLoginError(const VyParserVal &answer, uint32_t code)
{
  // Only code 11 is refined. An "error" text containing "Account bruteforce" turns it into 12, any
  // other text keeps 11, and every other code passes through.
  if (code != 11)
    return code;
  return answer["error"].toString().find("Account bruteforce") != std::string::npos ? 12 : 11;
}

// --- password and two-step ------------------------------------------------------------

VySession::LoginAction::LoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, true)
{
}

bool VySession::LoginAction::start(const std::string &login, const std::string &password, bool client,
  const std::string &gameId)
{
  // Resetting the event makes isActive true from here on. If issue fails, send sets it again.
  event.reset();
  // path and fields are kept on the action because a fail-back repeat rebuilds the request from
  // them against another address.
  path = "/login.php";
  fields.clear();
  fields["login"] = login;
  fields["password"] = password;
  // "v" is always "2" for this login. "game_id" is sent only when one was given.
  fields.insert_or_assign("v", std::string(1, '2'));
  if (!gameId.empty())
    fields["game_id"] = gameId;
  addClientFields(fields, session->applicationId(), client);
  // Two-step data from an earlier attempt is cleared before sending, so any data present
  // afterwards comes from this answer.
  session->setTwoStepData("", "", false, false, false);
  const std::string url = session->url(LoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this));
}

uint32_t VySession::LoginAction::loginAnswer(const VyParserVal &root)
{
  // A 2STEP status is caught before the generic mapping. The two-step request data is stored for
  // the follow-up call, and 18 is returned without recording a login.
  if (root["status"].toString() == "2STEP")
  {
    session->setTwoStepData(root["requestId"].toString(), root["userId"].toString(), root["hasHvPass"].getBool(),
      root["hasTwoStepEmail"].getBool(), root["hasVLR"].getBool());
    return 18;
  }
  return CommonLoginAction::loginAnswer(root);
}

VySession::TwoStepLoginAction::TwoStepLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, true)
{
}

bool VySession::TwoStepLoginAction::start(const std::string &login, const std::string &password,
  const std::string &code, bool client)
{
  event.reset();
  path = "/login.php";
  fields.clear();
  fields["login"] = login;
  fields["password"] = password;
  // Unlike the password login, no "v" or "game_id" is sent, and the stored two-step data is not
  // cleared.
  fields["2step"] = code;
  addClientFields(fields, session->applicationId(), client);
  const std::string url = session->url(LoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this));
}

// --- tokens ---------------------------------------------------------------------------

VySession::TokenLoginAction::TokenLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::TokenLoginAction::start(const std::string &token)
{
  event.reset();
  path = "/login_token.php";
  // The whole field map is replaced by the single token field, which is what a repeat would
  // re-send.
  fields = {{"token", token}};
  const std::string url = session->url(TokenLoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this));
}

VySession::StokenLoginAction::StokenLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, false, false)
{
}

bool VySession::StokenLoginAction::start(const std::string &shortToken)
{
  event.reset();
  // Built with canRepeat false, so no fail-back applies and neither path nor fields are kept. The
  // short token goes straight into the request.
  const std::string url = session->url(ShortTokenLoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, {{"stoken", shortToken}}, {}, this));
}

VySession::SsoStokenLoginAction::SsoStokenLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, false, false)
{
}

bool VySession::SsoStokenLoginAction::start(const std::string &shortToken)
{
  event.reset();
  // Same as the short-token login, plus a "format" field of "auth", sent to its own address.
  const std::string url = session->url(SsoShortTokenLoginUrl);
  return send(url,
    VyHttp::instance()->newRequest(url, VyHttp::POST, {{"format", "auth"}, {"stoken", shortToken}}, {}, this));
}

// --- platforms ------------------------------------------------------------------------

VySession::PsnLoginAction::PsnLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::PsnLoginAction::start(const std::string &code, const std::string &game, int32_t issuer,
  const std::string &language, uint32_t connectTimeout, uint32_t totalTimeout)
{
  event.reset();
  path = "/login_psn.php";
  // The issuer is sent as signed decimal text, so a negative value keeps its sign.
  fields = {{"code", code}, {"game", game}, {"issuer", signedDecimal(issuer)}, {"lang", language}};
  addAppId(fields);
  const std::string url = session->url(PsnLoginUrl);
  VyHttp::Handle req = VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this);
  // 0 keeps the manager's time-out.
  if (connectTimeout)
    req->connectTimeout = connectTimeout;
  if (totalTimeout)
    req->totalTimeout = totalTimeout;
  return send(url, req);
}

void VySession::PsnLoginAction::onLoginAnswer(const VyParserVal &answer)
{
  // Stores the "psn_plus" flag from the successful answer on the session.
  session->setPsnPlus(answer["psn_plus"].getBool());
}

VySession::SteamLoginAction::SteamLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::SteamLoginAction::start(const std::string &token, const std::vector<uint8_t> &ticket,
  int32_t steamAppId, const std::string &nick, const std::string &language, bool known)
{
  event.reset();
  path = "/login_steam.php";
  // This login sends multipart parts instead of form fields. The ticket goes in as raw bytes and
  // the numbers as decimal text.
  parts.clear();
  parts["token"] = part(token);
  parts["code"].data = ticket;
  parts["app_id"] = part(signedDecimal(steamAppId));
  parts["lang"] = part(language);
  parts["nick"] = part(nick);
  if (session->applicationId() != 0)
    parts["gapp_id"] = part(decimal(session->applicationId()));
  // "known" is present only when true; its absence means false.
  if (known)
    parts["known"] = part("1");
  const std::string url = session->url(SteamLoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, parts, {}, this));
}

VySession::DmmLoginAction::DmmLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::DmmLoginAction::start(const std::string &dmmId, const std::string &dmmToken,
  const std::string &dmmAppId, const std::string &game)
{
  event.reset();
  path = "/login_dmm.php";
  // "app_id" here is the caller's own text. addAppId adds only "gapp_id", so it does not overwrite
  // it.
  fields = {{"dmm_id", dmmId}, {"dmm_token", dmmToken}, {"app_id", dmmAppId}, {"game", game}};
  addAppId(fields);
  const std::string url = session->url(DmmLoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this));
}

VySession::XboxLoginAction::XboxLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, false, false)
{
}

bool VySession::XboxLoginAction::start(const std::string &xboxToken, const std::string &game)
{
  event.reset();
  path = "/login_live.php";
  fields = {{"game", game}};
  addAppId(fields);
  const std::string url = session->url(XboxLoginUrl);
  // The token travels in a request header, not a form field. This action is built with canRepeat
  // false, so no repeat is made.
  return send(url,
    VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {{"xbl-authz-actor-10", xboxToken}}, this));
}

VySession::NSwitchLoginAction::NSwitchLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::NSwitchLoginAction::start(const std::string &token, const std::string &game,
  const std::string &nick, const std::string &language)
{
  event.reset();
  path = "/login_nintendo.php";
  fields = {{"game", game}, {"nick", nick}, {"lang", language}};
  addAppId(fields);
  const std::string url = session->url(NintendoLoginUrl);
  // The header is not kept: a repeat carries the form fields only.
  return send(url,
    VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {{"Authorization", "Bearer " + token}}, this));
}

void VySession::NSwitchLoginAction::onLoginAnswer(const VyParserVal &answer)
{
  // After a successful login, the error number is narrowed to 32 bits and stored on the session
  // with its message.
  session->setNintendoError(int32_t(answer["eshop_error"].getInt()), answer["eshop_msg"].toString());
}

VySession::EpicLoginAction::EpicLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, true, false)
{
}

bool VySession::EpicLoginAction::start(const std::string &epicToken, const std::string &game)
{
  event.reset();
  path = "/login_epic.php";
  fields = {{"epic_token", epicToken}, {"game", game}};
  addAppId(fields);
  const std::string url = session->url(EpicLoginUrl);
  return send(url, VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, this));
}

VySession::TencentLoginAction::TencentLoginAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  CommonLoginAction(s, slot_, kind_, cb, false, false)
{
}

bool VySession::TencentLoginAction::start()
{
  event.reset();
  // No request is made. The action completes with VY_RESULT_FAILED, which reaches the callback if
  // one was given, and is marked finished. It returns false, so run passes it to dropAction.
  complete(VY_RESULT_FAILED, nullptr);
  event.set();
  return false;
}
