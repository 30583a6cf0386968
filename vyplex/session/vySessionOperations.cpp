// The session's account, user and shop operations: argument checks, then one action
// each, waited for (blocking form) or handed out (asynchronous form).
#include "vyplex/session/vySession.h"
#include "vyplex/session/vySessionAccountActions.h"
#include "vyplex/session/vySessionResults.h"

namespace
{
// True only for a non-null pointer to a text with at least one character.
bool non_empty(const char *s) { return s && *s; }
// Turns a null optional argument into an empty string.
std::string text(const char *s) { return s ? s : ""; }

// The texts of a list argument as an ordered set; false when the list is missing, empty
// or holds an empty text.
bool text_set(const char *const *values, uint32_t count, std::set<std::string> &out)
{
  // Duplicates collapse because the result is a set: {"a","b","a"} with count 3 yields two entries
  // and still succeeds. A null or empty entry anywhere rejects the whole list, even after earlier
  // entries were inserted.
  if (!values || count == 0)
    return false;
  for (uint32_t i = 0; i < count; ++i)
  {
    if (!non_empty(values[i]))
      return false;
    out.insert(values[i]);
  }
  return true;
}

std::vector<uint8_t> bytes(const void *data, uint32_t length)
{
  // A zero length returns an empty vector without reading data, so a null pointer is accepted with
  // length 0.
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return length ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>();
}

// Works for any result interface with release(). T only fixes the type the untyped object is cast
// to.
template <class T>
void hand_out(uint32_t code, void *object, T **out)
{
  // On success with somewhere to put it, ownership of the object passes to the caller. Otherwise a
  // result object is released so it does not leak; a null object is ignored.
  if (code == 0 && out)
    *out = static_cast<T *>(object);
  else if (object)
    static_cast<T *>(object)->release();
}
} // namespace

// --- logins -----------------------------------------------------------------------------

uint32_t VySession::login(const char *login, const char *password, bool client, const char *gameId)
{
  // Login and password must both have content. The game id is optional and becomes empty when
  // null.
  if (!non_empty(login) || !non_empty(password))
    return VY_RESULT_BAD_ARGUMENT;
  // The lambda captures these copies by reference. It is called inside run, while they are still
  // alive.
  const std::string l = login, p = password, g = text(gameId);
  // Blocking form: no call record, no callback and no result object. run waits through
  // finishBlocking and returns the action's code.
  return run<LoginAction>(SlotLogin, nullptr, false, nullptr, [&](LoginAction *a) { return a->start(l, p, client, g); });
}

uint32_t VySession::loginAsync(const char *login, const char *password, bool client, VyAsyncCall *call,
  const char *gameId)
{
  if (!non_empty(login) || !non_empty(password) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string l = login, p = password, g = text(gameId);
  // The asynchronous form stores the action in the call record and returns 0 once the request has
  // started. Otherwise it returns newAction's or dropAction's code.
  return run<LoginAction>(SlotLogin, call, true, nullptr, [&](LoginAction *a) { return a->start(l, p, client, g); });
}

uint32_t VySession::loginTwoStep(const char *login, const char *password, const char *code, bool client)
{
  if (!non_empty(login) || !non_empty(password) || !non_empty(code))
    return VY_RESULT_BAD_ARGUMENT;
  // The code must have content as well; it goes out as the "2step" field.
  const std::string l = login, p = password, c = code;
  return run<TwoStepLoginAction>(SlotTwoStepLogin, nullptr, false, nullptr,
    [&](TwoStepLoginAction *a) { return a->start(l, p, c, client); });
}

uint32_t VySession::loginTwoStepAsync(const char *login, const char *password, const char *code, bool client,
  VyAsyncCall *call)
{
  if (!non_empty(login) || !non_empty(password) || !non_empty(code) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string l = login, p = password, c = code;
  return run<TwoStepLoginAction>(SlotTwoStepLogin, call, true, nullptr,
    [&](TwoStepLoginAction *a) { return a->start(l, p, c, client); });
}

uint32_t VySession::loginPsnAsync(const char *code, const char *gameId, int32_t issuer, const char *language,
  VyAsyncCall *call)
{
  if (!non_empty(code) || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string c = code, g = gameId, l = text(language);
  // The time-outs are copied in their own scope, so mutex_ is no longer held when run starts;
  // newAction locks it again. A zero value keeps the request manager's time-out.
  uint32_t connect, total;
  {
    VyMutexLock lock(mutex_);
    connect = connectTimeout_;
    total = totalTimeout_;
  }
  return run<PsnLoginAction>(SlotPsnLogin, call, true, nullptr,
    [&](PsnLoginAction *a) { return a->start(c, g, issuer, l, connect, total); });
}

uint32_t VySession::loginPsn(const char *code, const char *gameId, int32_t issuer, const char *language)
{
  if (!non_empty(code) || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  // Same snapshot of the time-outs as the asynchronous form, followed by a blocking run. The
  // language is optional.
  const std::string c = code, g = gameId, l = text(language);
  uint32_t connect, total;
  {
    VyMutexLock lock(mutex_);
    connect = connectTimeout_;
    total = totalTimeout_;
  }
  return run<PsnLoginAction>(SlotPsnLogin, nullptr, false, nullptr,
    [&](PsnLoginAction *a) { return a->start(c, g, issuer, l, connect, total); });
}

uint32_t VySession::loginSteam(bool useSessionToken, const void *ticket, uint32_t ticketLength, int32_t steamAppId,
  const char *nick, const char *language, int32_t known)
{
  // The ticket must be non-empty, and nick and language must both have content.
  if (!ticket || !ticketLength || !non_empty(nick) || !non_empty(language))
    return VY_RESULT_BAD_ARGUMENT;
  const std::vector<uint8_t> t = bytes(ticket, ticketLength);
  // With useSessionToken the current session token is sent along; otherwise an empty one is. known
  // is treated as a flag, so any nonzero value means true.
  const std::string n = nick, l = language, token = useSessionToken ? this->token() : std::string();
  return run<SteamLoginAction>(SlotSteamLogin, nullptr, false, nullptr,
    [&](SteamLoginAction *a) { return a->start(token, t, steamAppId, n, l, known != 0); });
}

uint32_t VySession::loginSteamAsync(bool useSessionToken, const void *ticket, uint32_t ticketLength,
  int32_t steamAppId, const char *nick, const char *language, int32_t known, VyAsyncCall *call)
{
  if (!ticket || !ticketLength || !non_empty(nick) || !non_empty(language) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::vector<uint8_t> t = bytes(ticket, ticketLength);
  const std::string n = nick, l = language, token = useSessionToken ? this->token() : std::string();
  return run<SteamLoginAction>(SlotSteamLogin, call, true, nullptr,
    [&](SteamLoginAction *a) { return a->start(token, t, steamAppId, n, l, known != 0); });
}

uint32_t VySession::loginDmm(const void *, const char *dmmId, const char *dmmToken, const char *appId,
  const char *gameId)
{
  // The first argument is not used. The DMM id, token, app id and game id must all have content.
  if (!non_empty(dmmId) || !non_empty(dmmToken) || !non_empty(appId) || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string i = dmmId, t = dmmToken, a_ = appId, g = gameId;
  return run<DmmLoginAction>(SlotDmmLogin, nullptr, false, nullptr,
    [&](DmmLoginAction *a) { return a->start(i, t, a_, g); });
}

uint32_t VySession::loginDmmAsync(const void *, const char *dmmId, const char *dmmToken, const char *appId,
  const char *gameId, VyAsyncCall *call)
{
  if (!non_empty(dmmId) || !non_empty(dmmToken) || !non_empty(appId) || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string i = dmmId, t = dmmToken, a_ = appId, g = gameId;
  return run<DmmLoginAction>(SlotDmmLogin, call, true, nullptr, [&](DmmLoginAction *a) { return a->start(i, t, a_, g); });
}

uint32_t VySession::loginXbox(const char *xboxToken, const char *gameId)
{
  // Only the token's pointer is checked, so an empty Xbox token is accepted; the game id must have
  // content.
  if (!xboxToken || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = xboxToken, g = gameId;
  return run<XboxLoginAction>(SlotXboxLogin, nullptr, false, nullptr, [&](XboxLoginAction *a) { return a->start(t, g); });
}

uint32_t VySession::loginXboxAsync(const char *xboxToken, const char *gameId, VyAsyncCall *call)
{
  if (!xboxToken || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = xboxToken, g = gameId;
  return run<XboxLoginAction>(SlotXboxLogin, call, true, nullptr, [&](XboxLoginAction *a) { return a->start(t, g); });
}

uint32_t VySession::loginNintendo(const char *idToken, const char *nick, const char *gameId)
{
  // Token and nick may be empty texts; only the game id must have content. The language is always
  // "en-US".
  if (!idToken || !nick || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = idToken, n = nick, g = gameId;
  return run<NSwitchLoginAction>(SlotNSwitchLogin, nullptr, false, nullptr,
    [&](NSwitchLoginAction *a) { return a->start(t, g, n, "en-US"); });
}

uint32_t VySession::loginNintendoAsync(const char *idToken, const char *nick, const char *gameId, VyAsyncCall *call)
{
  if (!idToken || !nick || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = idToken, n = nick, g = gameId;
  return run<NSwitchLoginAction>(SlotNSwitchLogin, call, true, nullptr,
    [&](NSwitchLoginAction *a) { return a->start(t, g, n, "en-US"); });
}

uint32_t VySession::loginEpic(const char *epicToken, const char *gameId)
{
  if (!non_empty(epicToken) || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = epicToken, g = gameId;
  return run<EpicLoginAction>(SlotEpicLogin, nullptr, false, nullptr, [&](EpicLoginAction *a) { return a->start(t, g); });
}

uint32_t VySession::loginEpicAsync(const char *epicToken, const char *gameId, VyAsyncCall *call)
{
  if (!non_empty(epicToken) || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = epicToken, g = gameId;
  return run<EpicLoginAction>(SlotEpicLogin, call, true, nullptr, [&](EpicLoginAction *a) { return a->start(t, g); });
}

template <class A>
uint32_t VySession::textLogin(int32_t slot, const char *value, VyAsyncCall *call, bool async)
{
  // Shared body of the three single-text logins. The call record is required only in the
  // asynchronous form.
  if (!non_empty(value) || (async && !call))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = value;
  // The text is the only argument of start; each action class picks its own field and address.
  return run<A>(slot, call, async, nullptr, [&](A *a) { return a->start(t); });
}

uint32_t VySession::loginToken(const char *token)
{
  return textLogin<TokenLoginAction>(SlotTokenLogin, token, nullptr, false);
}

uint32_t VySession::loginTokenAsync(const char *token, VyAsyncCall *call)
{
  return textLogin<TokenLoginAction>(SlotTokenLogin, token, call, true);
}

uint32_t VySession::loginStoken(const char *shortToken)
{
  return textLogin<StokenLoginAction>(SlotStokenLogin, shortToken, nullptr, false);
}

uint32_t VySession::loginStokenAsync(const char *shortToken, VyAsyncCall *call)
{
  return textLogin<StokenLoginAction>(SlotStokenLogin, shortToken, call, true);
}

uint32_t VySession::loginSsoStoken(const char *shortToken)
{
  return textLogin<SsoStokenLoginAction>(SlotSsoStokenLogin, shortToken, nullptr, false);
}

uint32_t VySession::loginSsoStokenAsync(const char *shortToken, VyAsyncCall *call)
{
  return textLogin<SsoStokenLoginAction>(SlotSsoStokenLogin, shortToken, call, true);
}

uint32_t VySession::loginTencent()
{
  // Nothing is checked here; the action fails on its own when started.
  return run<TencentLoginAction>(SlotTencentLogin, nullptr, false, nullptr,
    [&](TencentLoginAction *a) { return a->start(); });
}

uint32_t VySession::loginTencentAsync(VyAsyncCall *call)
{
  // A null call record is not an error here: it runs the blocking form instead, the same as
  // loginTencent.
  return run<TencentLoginAction>(SlotTencentLogin, call, call != nullptr, nullptr,
    [&](TencentLoginAction *a) { return a->start(); });
}

// --- links, tokens, two-step code -------------------------------------------------------

uint32_t VySession::getSteamLinkToken(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
  IVyplex2String **out)
{
  // The ticket may be null only with a zero length. Unlike loginSteam, an empty ticket is allowed.
  if (!out || (!ticket && ticketLength))
    return VY_RESULT_BAD_ARGUMENT;
  const std::vector<uint8_t> t = bytes(ticket, ticketLength);
  void *object = nullptr;
  // run fills object from the finished action. The token is read inside the lambda, after the slot
  // has been taken.
  const uint32_t code = run<SteamLinkTokenAction>(SlotSteamLink, nullptr, false, &object,
    [&](SteamLinkTokenAction *a) { return a->start(token(), t, steamAppId); });
  // Passes the string to out on success, or releases it on failure.
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getSteamLinkTokenAsync(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
  VyAsyncCall *call)
{
  if (!call || (!ticket && ticketLength))
    return VY_RESULT_BAD_ARGUMENT;
  const std::vector<uint8_t> t = bytes(ticket, ticketLength);
  return run<SteamLinkTokenAction>(SlotSteamLink, call, true, nullptr,
    [&](SteamLinkTokenAction *a) { return a->start(token(), t, steamAppId); });
}

uint32_t VySession::linkXbox(const char *login, const char *xboxToken, const char *gameId)
{
  // The login and game id need content. The Xbox token only needs to be non-null.
  if (!non_empty(login) || !xboxToken || !non_empty(gameId))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string l = login, t = xboxToken, g = gameId;
  return run<XboxLinkAction>(SlotXboxLink, nullptr, false, nullptr, [&](XboxLinkAction *a) { return a->start(l, t, g); });
}

uint32_t VySession::linkXboxAsync(const char *login, const char *xboxToken, const char *gameId, VyAsyncCall *call)
{
  if (!non_empty(login) || !xboxToken || !non_empty(gameId) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string l = login, t = xboxToken, g = gameId;
  return run<XboxLinkAction>(SlotXboxLink, call, true, nullptr, [&](XboxLinkAction *a) { return a->start(l, t, g); });
}

uint32_t VySession::renewToken()
{
  // Renews with the current session token, read when the request is built.
  return run<RenewTokenAction>(SlotRenewToken, nullptr, false, nullptr,
    [&](RenewTokenAction *a) { return a->start(token()); });
}

uint32_t VySession::renewTokenAsync(VyAsyncCall *call)
{
  // As with loginTencentAsync, a null call record makes this a blocking renewal.
  return run<RenewTokenAction>(SlotRenewToken, call, call != nullptr, nullptr,
    [&](RenewTokenAction *a) { return a->start(token()); });
}

uint32_t VySession::requestTwoStepCodeAsync(VyAsyncCall *call)
{
  // With a call record, run returns before touching object, so it stays null and the hand_out
  // below does nothing.
  void *object = nullptr;
  const uint32_t code = run<GetTwoStepCodeAction>(SlotGetTwoStepCode, call, call != nullptr, &object,
    [&](GetTwoStepCodeAction *a) { return a->start(); });
  // A blocking call through a null record hands nothing out.
  hand_out<IVyplex2String>(code, object, nullptr);
  return code;
}

uint32_t VySession::requestTwoStepCode(IVyplex2String **out)
{
  // The blocking form needs a place for the code's string.
  if (!out)
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  const uint32_t code = run<GetTwoStepCodeAction>(SlotGetTwoStepCode, nullptr, false, &object,
    [&](GetTwoStepCodeAction *a) { return a->start(); });
  hand_out(code, object, out);
  return code;
}

// --- short tokens and logged-in URLs ----------------------------------------------------

uint32_t VySession::getLoggedUrl(const char *target, IVyplex2String **out, const char *host)
{
  if (!non_empty(target) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  // The host is optional and becomes an empty text when null.
  const std::string t = target, h = text(host);
  void *object = nullptr;
  const uint32_t code = run<LoggedUrlAction>(SlotLoggedUrl, nullptr, false, &object,
    [&](LoggedUrlAction *a) { return a->start(token(), t, h); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host)
{
  if (!non_empty(target) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = target, h = text(host);
  return run<LoggedUrlAction>(SlotLoggedUrl, call, true, nullptr,
    [&](LoggedUrlAction *a) { return a->start(token(), t, h); });
}

uint32_t VySession::getSsoLoggedUrl(const char *target, IVyplex2String **out, const char *host, const char *service)
{
  if (!non_empty(target) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  // Host and service are optional and become empty texts.
  const std::string t = target, h = text(host), s = text(service);
  void *object = nullptr;
  const uint32_t code = run<SsoLoggedUrlAction>(SlotSsoLoggedUrl, nullptr, false, &object,
    [&](SsoLoggedUrlAction *a) { return a->start(token(), t, h, s); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getSsoLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host,
  const char *service)
{
  if (!non_empty(target) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string t = target, h = text(host), s = text(service);
  return run<SsoLoggedUrlAction>(SlotSsoLoggedUrl, call, true, nullptr,
    [&](SsoLoggedUrlAction *a) { return a->start(token(), t, h, s); });
}

uint32_t VySession::getSsoShortToken(IVyplex2String **out)
{
  if (!out)
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  const uint32_t code = run<SsoGetShortTokenAction>(SlotSsoGetShortToken, nullptr, false, &object,
    [&](SsoGetShortTokenAction *a) { return a->start(token()); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getSsoShortTokenAsync(VyAsyncCall *call)
{
  if (!call)
    return VY_RESULT_BAD_ARGUMENT;
  return run<SsoGetShortTokenAction>(SlotSsoGetShortToken, call, true, nullptr,
    [&](SsoGetShortTokenAction *a) { return a->start(token()); });
}

uint32_t VySession::getStoken(IVyplex2String **out)
{
  if (!out)
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  const uint32_t code =
    run<GetStokenAction>(SlotGetStoken, nullptr, false, &object, [&](GetStokenAction *a) { return a->start(token()); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getStokenAsync(VyAsyncCall *call)
{
  if (!call)
    return VY_RESULT_BAD_ARGUMENT;
  return run<GetStokenAction>(SlotGetStoken, call, true, nullptr, [&](GetStokenAction *a) { return a->start(token()); });
}

// --- user -------------------------------------------------------------------------------

uint32_t VySession::basicUserInfo(int32_t slot, VyAsyncCall *call, bool async, IVyplex2UserInfo **out)
{
  // The asynchronous form needs a call record and the blocking form a place for the result; the
  // other pointer is not checked.
  if (async ? !call : !out)
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  // Only the blocking form asks run for a result object.
  const uint32_t code = run<BasicUserinfoAction>(slot, call, async, async ? nullptr : &object,
    [&](BasicUserinfoAction *a) {
      // User id, nick, token and tags are read together under the session lock. newAction has
      // released that lock by the time start is called, so this request sees one consistent
      // snapshot of the login.
      std::string u, n, t, g;
      {
        VyMutexLock lock(mutex_);
        u = userId_, n = nick_, t = token_, g = tags_;
      }
      return a->start(u, n, t, g);
    });
  // In the asynchronous form the result reaches the callback, so nothing is handed out here.
  if (!async)
    hand_out(code, object, out);
  return code;
}

uint32_t VySession::getBasicUserInfo(IVyplex2UserInfo **out)
{
  // Each user-info variant has its own slot, so one in flight does not make the other return
  // VY_RESULT_BUSY.
  return basicUserInfo(SlotBasicUserinfo, nullptr, false, out);
}

uint32_t VySession::getBasicUserInfoAsync(VyAsyncCall *call)
{
  return basicUserInfo(SlotBasicUserinfo, call, true, nullptr);
}

uint32_t VySession::getBasicUserInfo2(IVyplex2UserInfo **out)
{
  return basicUserInfo(SlotBasicUserinfo2, nullptr, false, out);
}

uint32_t VySession::getBasicUserInfo2Async(VyAsyncCall *call)
{
  return basicUserInfo(SlotBasicUserinfo2, call, true, nullptr);
}

uint32_t VySession::tagUser(const char *tag)
{
  // A single tag goes through the list path as a one-entry array, so the same checks apply.
  return tagUserList(&tag, 1);
}

uint32_t VySession::tagUserAsync(const char *tag, VyAsyncCall *call)
{
  return tagUserListAsync(&tag, 1, call);
}

uint32_t VySession::tagUserList(const char *const *tags, uint32_t count)
{
  std::set<std::string> set;
  // text_set merges duplicate tags before they are sent.
  if (!text_set(tags, count, set))
    return VY_RESULT_BAD_ARGUMENT;
  return run<TagUserAction>(SlotTagUser, nullptr, false, nullptr,
    [&](TagUserAction *a) { return a->start(token(), set); });
}

uint32_t VySession::tagUserListAsync(const char *const *tags, uint32_t count, VyAsyncCall *call)
{
  std::set<std::string> set;
  if (!text_set(tags, count, set) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return run<TagUserAction>(SlotTagUser, call, true, nullptr, [&](TagUserAction *a) { return a->start(token(), set); });
}

// --- purchases and items ----------------------------------------------------------------

uint32_t VySession::getPurchaseCount(const char *id, int32_t *count)
{
  if (!non_empty(id) || !count)
    return VY_RESULT_BAD_ARGUMENT;
  // This call does not use run, because its result is a number stored on the action rather than a
  // result object.
  PurchCountAction *a = nullptr;
  // newAction refuses a busy slot, or a slot that needs a login while the session has none, and
  // its code is returned unchanged.
  if (uint32_t code = newAction(SlotPurchCount, nullptr, a))
    return code;
  // A failed start goes to dropAction, and its code is returned.
  if (!a->start(token(), id))
    return dropAction(a);
  // Waits without a time-out. The slot is then cleared under the lock before the action is
  // deleted, so a new call in that slot can start.
  a->wait();
  {
    VyMutexLock lock(mutex_);
    actions_[size_t(a->slot)] = nullptr;
  }
  // Result and count are read before the delete. count is written only on success and left
  // untouched otherwise.
  const uint32_t code = a->result;
  const int32_t n = a->count;
  delete a;
  if (code == 0)
    *count = n;
  return code;
}

uint32_t VySession::getPurchaseCountAsync(const char *id, VyAsyncCall *call)
{
  if (!non_empty(id) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  return run<PurchCountAction>(SlotPurchCount, call, true, nullptr,
    [&](PurchCountAction *a) { return a->start(token(), g); });
}

uint32_t VySession::getPurchaseCounts(const char *const *ids, uint32_t count, IVyplex2ItemPurchases **out)
{
  std::set<std::string> set;
  // Rejected when out is null, or when the list is missing, empty or holds an empty id.
  if (!out || !text_set(ids, count, set))
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  const uint32_t code = run<MultiPurchCountAction>(SlotMultiPurchCount, nullptr, false, &object,
    [&](MultiPurchCountAction *a) { return a->start(token(), set); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getPurchaseCountsAsync(const char *const *ids, uint32_t count, VyAsyncCall *call)
{
  std::set<std::string> set;
  if (!call || !text_set(ids, count, set))
    return VY_RESULT_BAD_ARGUMENT;
  return run<MultiPurchCountAction>(SlotMultiPurchCount, call, true, nullptr,
    [&](MultiPurchCountAction *a) { return a->start(token(), set); });
}

uint32_t VySession::purchase(const char *id, uint32_t method)
{
  if (!non_empty(id))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  // The payment method number is passed through unchecked; only the code comes back.
  return run<PurchaseAction>(SlotPurchase, nullptr, false, nullptr,
    [&](PurchaseAction *a) { return a->start(token(), g, method); });
}

uint32_t VySession::purchaseAsync(const char *id, uint32_t method, VyAsyncCall *call)
{
  if (!non_empty(id) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  return run<PurchaseAction>(SlotPurchase, call, true, nullptr,
    [&](PurchaseAction *a) { return a->start(token(), g, method); });
}

uint32_t VySession::getItemInfo(const char *id, IVyplex2ItemInfo **out)
{
  if (!non_empty(id) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  void *object = nullptr;
  // This action takes the id first and the token second, the reverse of the purchase actions.
  const uint32_t code = run<ItemInfoAction>(SlotItemInfo, nullptr, false, &object,
    [&](ItemInfoAction *a) { return a->start(g, token()); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getItemInfoAsync(const char *id, VyAsyncCall *call)
{
  if (!non_empty(id) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  return run<ItemInfoAction>(SlotItemInfo, call, true, nullptr, [&](ItemInfoAction *a) { return a->start(g, token()); });
}

uint32_t VySession::openItemPage(const char *id)
{
  if (!non_empty(id))
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  // Waits for the page action and returns only its code; nothing is handed out.
  return run<OpenItemPageAction>(SlotOpenItemPage, nullptr, false, nullptr,
    [&](OpenItemPageAction *a) { return a->start(g, token()); });
}

uint32_t VySession::openItemPageAsync(const char *id, VyAsyncCall *call)
{
  if (!non_empty(id) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  const std::string g = id;
  return run<OpenItemPageAction>(SlotOpenItemPage, call, true, nullptr,
    [&](OpenItemPageAction *a) { return a->start(g, token()); });
}

uint32_t VySession::getItemsInfo(const char *const *ids, uint32_t count, IVyplex2ItemsInfo **out)
{
  std::set<std::string> set;
  if (!out || !text_set(ids, count, set))
    return VY_RESULT_BAD_ARGUMENT;
  void *object = nullptr;
  // Takes the merged set of ids first, then the token.
  const uint32_t code = run<MultiItemInfoAction>(SlotMultiItemInfo, nullptr, false, &object,
    [&](MultiItemInfoAction *a) { return a->start(set, token()); });
  hand_out(code, object, out);
  return code;
}

uint32_t VySession::getItemsInfoAsync(const char *const *ids, uint32_t count, VyAsyncCall *call)
{
  std::set<std::string> set;
  if (!call || !text_set(ids, count, set))
    return VY_RESULT_BAD_ARGUMENT;
  return run<MultiItemInfoAction>(SlotMultiItemInfo, call, true, nullptr,
    [&](MultiItemInfoAction *a) { return a->start(set, token()); });
}

// --- Tencent ----------------------------------------------------------------------------

uint32_t VySession::tencentBuyGoldAsync(uint32_t amount, VyAsyncCall *call)
{
  // A zero amount is rejected in both forms.
  if (!amount || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return run<TencentBuyGoldAction>(SlotTencentBuyGold, call, true, nullptr,
    [&](TencentBuyGoldAction *a) { return a->start(token(), amount); });
}

uint32_t VySession::tencentBuyGold(uint32_t amount)
{
  if (!amount)
    return VY_RESULT_BAD_ARGUMENT;
  return run<TencentBuyGoldAction>(SlotTencentBuyGold, nullptr, false, nullptr,
    [&](TencentBuyGoldAction *a) { return a->start(token(), amount); });
}

uint32_t VySession::tencentPaymentConfAsync(VyAsyncCall *call)
{
  if (!call)
    return VY_RESULT_BAD_ARGUMENT;
  // Takes no token or other argument; only the call record is checked.
  return run<TencentPaymentConfAction>(SlotTencentPaymentConf, call, true, nullptr,
    [&](TencentPaymentConfAction *a) { return a->start(); });
}

uint32_t VySession::tencentPaymentConf(float *value)
{
  if (!value)
    return VY_RESULT_BAD_ARGUMENT;
  // No result object is requested. On success the value is read from the session afterwards, and
  // on failure value is left untouched.
  const uint32_t code = run<TencentPaymentConfAction>(SlotTencentPaymentConf, nullptr, false, nullptr,
    [&](TencentPaymentConfAction *a) { return a->start(); });
  if (code == 0)
    *value = paymentConfValueNow();
  return code;
}
