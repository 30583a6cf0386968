// VySession: the updater library's client of the account, shop and update services. It
// keeps the logged-in identity, the service addresses and switches, and one slot per
// operation kind for the action that runs it (see vySessionActions.h).
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/session/iVyplex2.h"
#include "vyplex/session/vyHttp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

class VypmasterGetFile;

// Session result codes the session itself produces.
enum : uint32_t
{
  VY_RESULT_OK = 0,
  VY_RESULT_BUSY = 1,
  VY_RESULT_BAD_ARGUMENT = 2,
  VY_RESULT_NOT_LOGGED_IN = 4,
  VY_RESULT_NO_MANIFEST = 7,
  VY_RESULT_FAILED = 0xffff,
};

class VySession final : public IVyplex2Session, public IVyplex2UserProc, public IVyplex2ItemProc
{
public:
  // One slot per operation kind, in this order; release messages print the number.
  enum Slot : int32_t
  {
    SlotLogin,
    SlotBasicUserinfo,
    SlotPurchCount,
    SlotCheckVersion,
    SlotGetVyp,
    SlotGetVypVersion,
    SlotPurchase,
    SlotRenewToken,
    SlotItemInfo,
    SlotMultiItemInfo,
    SlotMultiPurchCount,
    SlotBasicUserinfo2,
    SlotOpenItemPage,
    SlotTokenLogin,
    SlotLoggedUrl,
    SlotPsnLogin,
    SlotGetStoken,
    SlotStokenLogin,
    SlotTwoStepLogin,
    SlotTagUser,
    SlotTencentLogin,
    SlotGetVersion,
    SlotSteamLogin,
    SlotTencentBuyGold,
    SlotTencentPaymentConf,
    SlotSteamLink,
    SlotDmmLogin,
    SlotCheckNewerVyp,
    SlotGetTwoStepCode,
    SlotSsoStokenLogin,
    SlotXboxLogin,
    SlotXboxLink,
    SlotSsoLoggedUrl,
    SlotNSwitchLogin,
    SlotSsoGetShortToken,
    SlotEpicLogin,
    SlotCount
  };

  // The operation kind each slot reports to IVyplex2Cb::onResult, and whether the
  // operation needs a logged-in session. The short-token login has a code of its own
  // (41), so that a receiver can tell it from the short-token request (22).
  struct SlotInfo
  {
    int32_t kind;
    bool needsLogin;
  };
  static const SlotInfo slotInfo[SlotCount];

  class AsyncAction;
  class AsyncHttpAction;
  class FailbackAction;
  class CommonVersionAction;
  class GetVersionAction;
  class CheckVersionAction;
  class VypmasterAction;
  class GetVypAction;
  class CheckNewerVypAction;
  class GetVypVersionAction;
  class CommonLoginAction;
  class LoginAction;
  class TwoStepLoginAction;
  class TokenLoginAction;
  class StokenLoginAction;
  class SsoStokenLoginAction;
  class PsnLoginAction;
  class SteamLoginAction;
  class DmmLoginAction;
  class XboxLoginAction;
  class NSwitchLoginAction;
  class EpicLoginAction;
  class TencentLoginAction;
  class GetTwoStepCodeAction;
  class XboxLinkAction;
  class BasicUserinfoAction;
  class PurchCountAction;
  class MultiPurchCountAction;
  class PurchaseAction;
  class RenewTokenAction;
  class ItemInfoAction;
  class MultiItemInfoAction;
  class TagUserAction;
  class TencentBuyGoldAction;
  class TencentPaymentConfAction;
  class SteamLinkTokenAction;
  class GetStokenAction;
  class SsoGetShortTokenAction;
  class LoggedUrlAction;
  class SsoLoggedUrlAction;
  class OpenItemPageAction;

  // Addresses without a setting kind, kept beside the settable ones.
  enum BuiltInAddress : uint32_t
  {
    XboxLoginUrl = 1001,
    XboxLinkUrl = 1002,
    NintendoLoginUrl = 1003,
    EpicLoginUrl = 1004,
    SsoShortTokenUrl = 1005,
    WebSiteAddress = 1006,
    SsoAddress = 1007,
    ItemInfoUrl = 1008,
    PurchaseCheckUrl = 1009,
    PurchaseUrl = 1010,
  };

  VySession(const char *start, int applicationId);

  // IVyplex2Session
  void release() override;
  IVyplex2UserProc *getUserProc() override { return this; }
  IVyplex2ItemProc *getItemProc() override { return this; }
  uint32_t getState() override;
  uint32_t setInt(uint32_t kind, int32_t value) override;
  uint32_t setString(uint32_t kind, const char *value) override;
  uint32_t setStrings(int32_t kind, const char *const *values, uint32_t count) override;
  int32_t getExtraState() override;
  IVyplex2String *getExtraString() override;
  IVyplex2String *getToken() override;
  IVyplex2String *getJwt() override;
  int64_t getTokenExpiry() override;
  int64_t getTokenLifetime() override;
  bool isTwoStepPending() override;
  bool hasHvPass() override;
  bool hasVlr() override;
  bool hasTwoStepEmail() override;
  int32_t getNintendoError() override;
  IVyplex2String *getNintendoErrorText() override;
  bool hasPsnPlus() override;
  uint32_t login(const char *login, const char *password, bool client, const char *gameId) override;
  uint32_t loginAsync(const char *login, const char *password, bool client, VyAsyncCall *call,
    const char *gameId) override;
  uint32_t loginTwoStep(const char *login, const char *password, const char *code, bool client) override;
  uint32_t loginTwoStepAsync(const char *login, const char *password, const char *code, bool client,
    VyAsyncCall *call) override;
  uint32_t loginPsn(const char *code, const char *gameId, int32_t issuer, const char *language) override;
  uint32_t loginPsnAsync(const char *code, const char *gameId, int32_t issuer, const char *language,
    VyAsyncCall *call) override;
  uint32_t loginSteam(bool useSessionToken, const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    const char *nick, const char *language, int32_t known) override;
  uint32_t loginSteamAsync(bool useSessionToken, const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    const char *nick, const char *language, int32_t known, VyAsyncCall *call) override;
  uint32_t loginDmm(const void *unused, const char *dmmId, const char *dmmToken, const char *appId,
    const char *gameId) override;
  uint32_t loginDmmAsync(const void *unused, const char *dmmId, const char *dmmToken, const char *appId,
    const char *gameId, VyAsyncCall *call) override;
  uint32_t loginXbox(const char *xboxToken, const char *gameId) override;
  uint32_t loginXboxAsync(const char *xboxToken, const char *gameId, VyAsyncCall *call) override;
  uint32_t loginNintendo(const char *idToken, const char *nick, const char *gameId) override;
  uint32_t loginNintendoAsync(const char *idToken, const char *nick, const char *gameId, VyAsyncCall *call) override;
  uint32_t loginEpic(const char *epicToken, const char *gameId) override;
  uint32_t loginEpicAsync(const char *epicToken, const char *gameId, VyAsyncCall *call) override;
  uint32_t loginToken(const char *token) override;
  uint32_t loginTokenAsync(const char *token, VyAsyncCall *call) override;
  uint32_t loginStoken(const char *shortToken) override;
  uint32_t loginStokenAsync(const char *shortToken, VyAsyncCall *call) override;
  uint32_t loginSsoStoken(const char *shortToken) override;
  uint32_t loginSsoStokenAsync(const char *shortToken, VyAsyncCall *call) override;
  uint32_t loginTencent() override;
  uint32_t loginTencentAsync(VyAsyncCall *call) override;
  uint32_t getSteamLinkToken(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    IVyplex2String **out) override;
  uint32_t getSteamLinkTokenAsync(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    VyAsyncCall *call) override;
  uint32_t linkXbox(const char *login, const char *xboxToken, const char *gameId) override;
  uint32_t linkXboxAsync(const char *login, const char *xboxToken, const char *gameId, VyAsyncCall *call) override;
  uint32_t renewToken() override;
  uint32_t renewTokenAsync(VyAsyncCall *call) override;
  uint32_t requestTwoStepCodeAsync(VyAsyncCall *call) override;
  uint32_t requestTwoStepCode(IVyplex2String **out) override;
  uint32_t getLoggedUrl(const char *target, IVyplex2String **out, const char *host) override;
  uint32_t getLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host) override;
  uint32_t getSsoLoggedUrl(const char *target, IVyplex2String **out, const char *host, const char *service) override;
  uint32_t getSsoLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host,
    const char *service) override;
  uint32_t getSsoShortToken(IVyplex2String **out) override;
  uint32_t getSsoShortTokenAsync(VyAsyncCall *call) override;
  uint32_t getStoken(IVyplex2String **out) override;
  uint32_t getStokenAsync(VyAsyncCall *call) override;

  // IVyplex2UserProc
  uint32_t getBasicUserInfo(IVyplex2UserInfo **out) override;
  uint32_t getBasicUserInfoAsync(VyAsyncCall *call) override;
  uint32_t getBasicUserInfo2(IVyplex2UserInfo **out) override;
  uint32_t getBasicUserInfo2Async(VyAsyncCall *call) override;
  uint32_t tagUser(const char *tag) override;
  uint32_t tagUserAsync(const char *tag, VyAsyncCall *call) override;
  uint32_t tagUserList(const char *const *tags, uint32_t count) override;
  uint32_t tagUserListAsync(const char *const *tags, uint32_t count, VyAsyncCall *call) override;

  // IVyplex2ItemProc: purchases and items
  uint32_t getPurchaseCount(const char *id, int32_t *count) override;
  uint32_t getPurchaseCountAsync(const char *id, VyAsyncCall *call) override;
  uint32_t getPurchaseCounts(const char *const *ids, uint32_t count, IVyplex2ItemPurchases **out) override;
  uint32_t getPurchaseCountsAsync(const char *const *ids, uint32_t count, VyAsyncCall *call) override;
  uint32_t purchase(const char *id, uint32_t method) override;
  uint32_t purchaseAsync(const char *id, uint32_t method, VyAsyncCall *call) override;
  uint32_t getItemInfo(const char *id, IVyplex2ItemInfo **out) override;
  uint32_t getItemInfoAsync(const char *id, VyAsyncCall *call) override;
  uint32_t openItemPage(const char *id) override;
  uint32_t openItemPageAsync(const char *id, VyAsyncCall *call) override;
  uint32_t getItemsInfo(const char *const *ids, uint32_t count, IVyplex2ItemsInfo **out) override;
  uint32_t getItemsInfoAsync(const char *const *ids, uint32_t count, VyAsyncCall *call) override;
  uint32_t tencentBuyGoldAsync(uint32_t amount, VyAsyncCall *call) override;
  uint32_t tencentBuyGold(uint32_t amount) override;
  uint32_t tencentPaymentConfAsync(VyAsyncCall *call) override;
  uint32_t tencentPaymentConf(float *value) override;

  // IVyplex2ItemProc: versions and manifests
  uint32_t checkVersionAsync(const char *directory, const char *project, VyAsyncCall *call) override;
  uint32_t checkVersion(const char *directory, const char *project, bool *differs) override;
  uint32_t checkVersionTagAsync(const char *directory, const char *project, const char *tag,
    VyAsyncCall *call) override;
  uint32_t checkVersionTag(const char *directory, const char *project, const char *tag, bool *differs) override;
  uint32_t getVypVersionAsync(const char *directory, const char *project, VyAsyncCall *call) override;
  uint32_t getVypVersion(const char *directory, const char *project, IVyplex2Binary **out) override;
  uint32_t getVypAsync(const char *project, VyAsyncCall *call) override;
  uint32_t getVyp(const char *project, IVyplex2Binary **out) override;
  uint32_t getVypTagAsync(const char *project, const char *tag, VyAsyncCall *call) override;
  uint32_t getVypTag(const char *project, const char *tag, IVyplex2Binary **out) override;
  uint32_t checkNewerVypAsync(const char *directory, const char *project, const char *tag,
    VyAsyncCall *call) override;
  uint32_t checkNewerVyp(const char *directory, const char *project, const char *tag, IVyplex2Binary **out) override;
  uint32_t getVersionAsync(const char *project, const char *tag, VyAsyncCall *call) override;
  uint32_t getVersion(const char *project, const char *tag, IVyplex2String **out) override;

  // Setters that the answer handlers call (each under the session lock).
  // The texts are taken by value and moved in: an answer's values are not copied again.
  void setLoginResult(std::string login, std::string nick, std::string userId, std::string token, std::string jwt,
    std::string tags, std::string language, int64_t tokenLifetime);
  void setTwoStepData(const std::string &requestId, const std::string &userId, bool hvPass, bool twoStepEmail,
    bool vlr);
  void setRenewedToken(const std::string &token, int64_t tokenLifetime);
  void setTags(const std::string &tags);
  void setPaymentConfValue(float value);
  void setNintendoError(int32_t code, const std::string &text);
  void setPsnPlus(bool plus);
  void setExtraState(int32_t value);
  void setExtraString(const std::string &text);

  // Destroys every finished action and empties its slot.
  void reapActions();
  // The installed manifest: "<project>.vyp" in the directory, as the downloader names it.
  static VyPath localVypPath(const std::string &directory, const std::string &project);

  VyMutex &lock() { return mutex_; }
  // Values the actions copy at creation (under the lock).
  std::string url(uint32_t kind);
  bool useFailback();
  bool useUpdateFailback();
  std::string failbackAddress();
  std::string updateFailbackAddress();
  int32_t slotCount();
  // Identity values the requests send, copied under the lock.
  std::string token();
  uint32_t applicationId() const { return applicationId_; }
  float *paymentConfValue() { return &paymentConfValue_; }
  float paymentConfValueNow();
  // "requestId" and "userId" of a pending two-step login; empty when none is pending.
  VyHttp::Fields twoStepFields();
  // Replaces an address that has no setting kind (a deployment's own hosts; tests).
  void overrideAddress(uint32_t kind, const std::string &url);
  // Whether a host may receive a short token: a host of the service addresses or of the
  // service-hosts list (setting ServiceHosts); compared ignoring case.
  bool isServiceHost(const std::string &host);

private:
  ~VySession();

  // Creation: reap, then under the lock refuse a busy slot (1) or a missing login (4),
  // else construct the action in its slot.
  template <class A, class... Args>
  uint32_t newAction(int32_t slot, IVyplex2Cb *callback, A *&out, Args &&...args);
  // After a failed start: frees the slot and destroys the action; 0xffff.
  uint32_t dropAction(AsyncAction *action);
  // Blocking form: waits, frees the slot, takes result and object, destroys the action.
  uint32_t finishBlocking(AsyncAction *action, void **object);

  uint32_t versionCheck(const char *directory, const char *project, const char *tag, VyAsyncCall *call,
    bool *differs, bool async);
  uint32_t vypDownload(const char *project, const char *tag, VyAsyncCall *call, IVyplex2Binary **out, bool async);
  uint32_t vypVersion(const char *directory, const char *project, VyAsyncCall *call, IVyplex2Binary **out,
    bool async);
  uint32_t newerVyp(const char *directory, const char *project, const char *tag, VyAsyncCall *call,
    IVyplex2Binary **out, bool async);
  // Creates, starts and waits for (or hands out) one action; object gets the blocking
  // form's result object.
  template <class A, class Start>
  uint32_t run(int32_t slot, VyAsyncCall *call, bool async, void **object, Start start);
  // A login by one text (a token or a short token): checks it, then runs the action.
  template <class A>
  uint32_t textLogin(int32_t slot, const char *value, VyAsyncCall *call, bool async);
  // The basic user information request in either of its two slots, arguments checked.
  uint32_t basicUserInfo(int32_t slot, VyAsyncCall *call, bool async, IVyplex2UserInfo **out);

  uint32_t gameVersion(const char *project, const char *tag, VyAsyncCall *call, IVyplex2String **out, bool async);

  VyMutex mutex_;
  std::array<AsyncAction *, SlotCount> actions_{};
  std::string start_;
  uint32_t applicationId_;
  std::string login_, nick_, userId_, token_, tags_, jwt_, language_;
  int64_t tokenExpiry_ = 0, tokenLifetime_ = 0;
  std::map<uint32_t, std::string> urls_;
  std::string extraText_;
  std::string twoStepRequestId_, twoStepUserId_;
  bool hasHvPass_ = false, hasTwoStepEmail_ = false, hasVlr_ = false;
  uint32_t state_ = 0;
  int32_t extraState_ = 0;
  float paymentConfValue_ = 0;
  uint32_t connectTimeout_ = 0, totalTimeout_ = 0;
  bool useFailback_ = true, useUpdateFailback_ = true;
  int32_t nintendoError_ = 0;
  std::string nintendoErrorText_;
  bool psnPlus_ = false;
  std::set<std::string> serviceHosts_;
};

// Default addresses of the services, by setting kind (the fail-back addresses by
// FailbackAddress and UpdateFailbackAddress), and the one address that has no kind.
std::string vy_session_default_url(uint32_t kind);
extern const char *const vy_sso_short_token_url;
