// The session's account, shop and short-token actions: logins, two-step codes, account
// links, user info, purchases, token renewal, items, tags, payment configuration and
// logged-in page URLs.
#pragma once

#include "vyplex/base/vyParserVal.h"
#include "vyplex/session/vySessionActions.h"

#include <set>
#include <string>
#include <vector>

// --- logins -------------------------------------------------------------------------

// The base of every login: the shared answer handling and the single repeat.
class VySession::CommonLoginAction : public VySession::FailbackAction
{
public:
  // canRepeat false: the login never repeats, whatever the fail-back switch says.
  CommonLoginAction(VySession *session, int32_t slot, int32_t kind, IVyplex2Cb *callback, bool canRepeat,
    bool rejectPsnRestricted);

  // CommonLoginAction does not override onError, so the fail-back repeat of
  // FailbackAction::onError applies to every login built on it.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  // Parses the answer once and hands its tree to loginAnswer.
  uint32_t parseLoginAnswer(const std::vector<uint8_t> &answer);
  // The result of a parsed login answer.
  virtual uint32_t loginAnswer(const VyParserVal &root);
  // Virtual like loginAnswer and onLoginAnswer, but no login declared in this header overrides it.
  virtual uint32_t mapLoginError(const VyParserVal &answer, uint32_t code);
  // Login-specific members of a successful answer.
  virtual void onLoginAnswer(const VyParserVal &) {}

  // Public, and set from the constructor argument of the same name.
  bool rejectPsnRestricted;

protected:
  // Adds "gapp_id" for a non-zero application id.
  void addAppId(VyHttp::Fields &target);
  // Starts a request to url; false (event set) when it cannot run.
  bool send(const std::string &url, VyHttp::Handle request);
};

// The only login here that overrides loginAnswer; the others keep CommonLoginAction's.
class VySession::LoginAction : public VySession::CommonLoginAction
{
public:
  LoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &login, const std::string &password, bool client, const std::string &gameId);
  uint32_t loginAnswer(const VyParserVal &root) override;
};

class VySession::TwoStepLoginAction : public VySession::CommonLoginAction
{
public:
  TwoStepLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Like LoginAction, but start also takes a code and no game id.
  bool start(const std::string &login, const std::string &password, const std::string &code, bool client);
};

class VySession::TokenLoginAction : public VySession::CommonLoginAction
{
public:
  TokenLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // start takes only the token; the answer is read through CommonLoginAction as for every login.
  bool start(const std::string &token);
};

class VySession::StokenLoginAction : public VySession::CommonLoginAction
{
public:
  StokenLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &shortToken);
};

class VySession::SsoStokenLoginAction : public VySession::CommonLoginAction
{
public:
  SsoStokenLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &shortToken);
};

class VySession::PsnLoginAction : public VySession::CommonLoginAction
{
public:
  PsnLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // One of the two logins here with an onLoginAnswer override, and the only one whose start takes
  // its own connect and total timeouts.
  bool start(const std::string &code, const std::string &game, int32_t issuer, const std::string &language,
    uint32_t connectTimeout, uint32_t totalTimeout);
  void onLoginAnswer(const VyParserVal &answer) override;
};

class VySession::SteamLoginAction : public VySession::CommonLoginAction
{
public:
  SteamLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Takes the Steam ticket as raw bytes, as SteamLinkTokenAction does.
  bool start(const std::string &token, const std::vector<uint8_t> &ticket, int32_t steamAppId,
    const std::string &nick, const std::string &language, bool known);
};

class VySession::DmmLoginAction : public VySession::CommonLoginAction
{
public:
  DmmLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &dmmId, const std::string &dmmToken, const std::string &dmmAppId,
    const std::string &game);
};

class VySession::XboxLoginAction : public VySession::CommonLoginAction
{
public:
  XboxLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Takes the same Xbox token and game as XboxLinkAction, but no login.
  bool start(const std::string &xboxToken, const std::string &game);
};

class VySession::NSwitchLoginAction : public VySession::CommonLoginAction
{
public:
  NSwitchLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &token, const std::string &game, const std::string &nick,
    const std::string &language);
  // The other login here that overrides onLoginAnswer besides PsnLoginAction.
  void onLoginAnswer(const VyParserVal &answer) override;
};

class VySession::EpicLoginAction : public VySession::CommonLoginAction
{
public:
  EpicLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &epicToken, const std::string &game);
};

class VySession::TencentLoginAction : public VySession::CommonLoginAction
{
public:
  TencentLoginAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Sends nothing: completes with 0xffff at once and returns false.
  bool start();
};

// --- two-step code, account links, user info, purchases --------------------------------

class VySession::GetTwoStepCodeAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // Returns false without any callback when the session has no two-step fields.
  bool start();
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

// Has no onData override: the result is the status word through AsyncHttpAction::onData, with no
// object.
class VySession::XboxLinkAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool start(const std::string &login, const std::string &xboxToken, const std::string &game);
};

// An AsyncAction, not an AsyncHttpAction: it makes no request, and start completes before it
// returns.
class VySession::BasicUserinfoAction : public VySession::AsyncAction
{
public:
  using AsyncAction::AsyncAction;
  bool start(const std::string &userId, const std::string &nick, const std::string &token,
    const std::string &tags);
};

class VySession::PurchCountAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool start(const std::string &token, const std::string &guid);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  // Set by start and matched, ignoring case, against the answer's item names.
  std::string guid;
  // The callback's result object is this member's address, so it is valid only while the action
  // lives.
  int32_t count = 0;
};

class VySession::MultiPurchCountAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool start(const std::string &token, const std::set<std::string> &guids);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  // Copied by start and handed, with the answer, to VyItemPurchases.
  std::set<std::string> guids;
};

class VySession::PurchaseAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // paymentMethod goes through vy_payment_method_word; a value without a word sends no pay field.
  bool start(const std::string &token, const std::string &guid, uint32_t paymentMethod);
};

// The "pay" word of a payment method code; empty for anything but exactly one method.
const char *vy_payment_method_word(uint32_t method);

// --- token, items, tags, payment, Steam link -------------------------------------------

class VySession::RenewTokenAction : public VySession::FailbackAction
{
public:
  // Like every FailbackAction in this header, it is built with the session's fail-back switch and
  // updateService false, so a repeat goes to the session's failbackAddress.
  RenewTokenAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  bool start(const std::string &token);
  // Stores a non-empty token from an OK answer in the session; otherwise the session keeps its
  // token.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::ItemInfoAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // An empty token is left out of the request.
  bool start(const std::string &guid, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::MultiItemInfoAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // The token is always sent, even when it is empty.
  bool start(const std::set<std::string> &guids, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  // Copied by start for VyItemsInfo in onData.
  std::set<std::string> guids;
};

class VySession::TagUserAction : public VySession::FailbackAction
{
public:
  TagUserAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Tags go as array fields; an OK answer's tags string is stored in the session.
  bool start(const std::string &token, const std::set<std::string> &tags);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::TencentBuyGoldAction : public VySession::FailbackAction
{
public:
  TencentBuyGoldAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // amount is sent in decimal as the gold field.
  bool start(const std::string &token, uint32_t amount);
  // Reads only the status word, so the callback never gets an object.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::TencentPaymentConfAction : public VySession::FailbackAction
{
public:
  TencentPaymentConfAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // May complete before it returns, without a request, when the session already holds a payment
  // value above zero.
  bool start();
  // Stores the answer's itc_ulvars in the session before completing.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::SteamLinkTokenAction : public VySession::FailbackAction
{
public:
  SteamLinkTokenAction(VySession *s, int32_t slot, int32_t kind, IVyplex2Cb *cb);
  // Sent as a multipart form, so a fail-back repeat resends it from parts.
  bool start(const std::string &token, const std::vector<uint8_t> &ticket, int32_t appId);
  // Completes with a new string holding the answer's token, or with VY_RESULT_FAILED when it has
  // none.
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

// --- short tokens and logged-in pages ---------------------------------------------------

class VySession::GetStokenAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // A plain AsyncHttpAction, like the other short-token and page actions below, so none of them
  // has a fail-back repeat.
  bool start(const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::SsoGetShortTokenAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool start(const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
};

class VySession::LoggedUrlAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // target and host are kept as members, so start's arguments are still there when onData runs.
  bool start(const std::string &token, const std::string &target, const std::string &host);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  std::string target, host;
};

class VySession::SsoLoggedUrlAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  // Keeps service as well as target and host, for use when the answer arrives.
  bool start(const std::string &token, const std::string &target, const std::string &host,
    const std::string &service);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;

  std::string target, host, service;
};

// Overrides onError as well as onData, so a transfer error goes through its own handling rather
// than AsyncHttpAction's.
class VySession::OpenItemPageAction : public VySession::AsyncHttpAction
{
public:
  using AsyncHttpAction::AsyncHttpAction;
  bool start(const std::string &guid, const std::string &token);
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;

  // 0 item info, 1 short token, 2 done.
  std::atomic<int> phase{0};
  // guid and token come from start and are kept across the phases.
  std::string guid, token, stoken, itemUrl;

private:
  void report(uint32_t code);
};

// The logged-in page URL: the web site (or the allowed host) with the short token and
// the target as return parameter.
std::string vy_logged_url(const std::string &site, const std::string &shortToken, const std::string &target,
  const std::string &host);
// The single-sign-on URL for a short token, a target and a service.
std::string vy_sso_logged_url(const std::string &ssoAddress, const std::string &shortToken,
  const std::string &target, const std::string &service);
