// The account session's interfaces as the launcher sees them, and the result objects
// they hand out. Objects are released through their own release operation; none of
// these interfaces has a public destructor.
#pragma once

#include "vyplex/session/iVyplex2Strings.h"

#include <cstdint>

class IVyplex2Binary
{
public:
  virtual void release() = 0;
  virtual uint32_t size() const = 0;
  virtual const uint8_t *data() const = 0;

protected:
  ~IVyplex2Binary() = default;
};

class IVyplex2UserBase
{
public:
  virtual int64_t getUserId() const = 0;

protected:
  ~IVyplex2UserBase() = default;
};

class IVyplex2UserInfo : public IVyplex2UserBase
{
public:
  virtual const char *getNick() const = 0;
  virtual const char *getToken() const = 0;
  // A new list; the caller releases it.
  virtual IVyplex2Strings *getTags() const = 0;
  virtual uint32_t getPaymentFlags() const = 0;
  virtual void release() = 0;

protected:
  ~IVyplex2UserInfo() = default;
};

class IVyplex2ItemInfoBase
{
public:
  virtual const char *getId() const = 0;

protected:
  ~IVyplex2ItemInfoBase() = default;
};

class IVyplex2ItemInfo : public IVyplex2ItemInfoBase
{
public:
  virtual const char *getTitle() const = 0;
  virtual const char *getUrl() const = 0;
  virtual const char *getShortDesc() const = 0;
  virtual float getPrice() const = 0;
  // Bit 0: the item can be bought more than once.
  virtual uint32_t getFlags() const = 0;
  // Only for an item handed out on its own, never for one that belongs to a list.
  virtual void release() = 0;

protected:
  ~IVyplex2ItemInfo() = default;
};

class IVyplex2ItemsInfo
{
public:
  virtual void release() = 0;
  virtual const IVyplex2ItemInfo *getItem(const char *id) const = 0;
  virtual uint32_t size() const = 0;
  virtual const char *getItemId(uint32_t index) const = 0;

protected:
  ~IVyplex2ItemsInfo() = default;
};

class IVyplex2ItemPurchases
{
public:
  virtual void release() = 0;
  virtual int32_t getCount(const char *id) const = 0;
  virtual uint32_t size() const = 0;
  virtual const char *getItemId(uint32_t index) const = 0;

protected:
  ~IVyplex2ItemPurchases() = default;
};

// Receiver of an asynchronous session operation's result. The action handle is only for
// telling calls apart, and valid during the call only. The receiver owns the object
// (when there is one and the operation hands out an object).
class IVyplex2Cb
{
public:
  virtual int onResult(int32_t kind, void *action, uint32_t result, void *object) = 0;

protected:
  ~IVyplex2Cb() = default;
};

// The record of one asynchronous call: the caller fills callback, the session writes
// action once the call has started.
struct VyAsyncCall
{
  IVyplex2Cb *callback = nullptr;
  void *action = nullptr;
};

class IVyplex2UserProc
{
public:
  virtual uint32_t getBasicUserInfo(IVyplex2UserInfo **out) = 0;
  virtual uint32_t getBasicUserInfoAsync(VyAsyncCall *call) = 0;
  virtual uint32_t getBasicUserInfo2(IVyplex2UserInfo **out) = 0;
  virtual uint32_t getBasicUserInfo2Async(VyAsyncCall *call) = 0;
  virtual uint32_t tagUser(const char *tag) = 0;
  virtual uint32_t tagUserAsync(const char *tag, VyAsyncCall *call) = 0;
  virtual uint32_t tagUserList(const char *const *tags, uint32_t count) = 0;
  virtual uint32_t tagUserListAsync(const char *const *tags, uint32_t count, VyAsyncCall *call) = 0;

protected:
  ~IVyplex2UserProc() = default;
};

class IVyplex2ItemProc
{
public:
  virtual uint32_t getPurchaseCount(const char *id, int32_t *count) = 0;
  virtual uint32_t getPurchaseCountAsync(const char *id, VyAsyncCall *call) = 0;
  virtual uint32_t getPurchaseCounts(const char *const *ids, uint32_t count, IVyplex2ItemPurchases **out) = 0;
  virtual uint32_t getPurchaseCountsAsync(const char *const *ids, uint32_t count, VyAsyncCall *call) = 0;
  // method: one payment method code (1, 2, 4, 8, 16 or 32); anything else sends none.
  virtual uint32_t purchase(const char *id, uint32_t method) = 0;
  virtual uint32_t purchaseAsync(const char *id, uint32_t method, VyAsyncCall *call) = 0;
  virtual uint32_t getItemInfo(const char *id, IVyplex2ItemInfo **out) = 0;
  virtual uint32_t getItemInfoAsync(const char *id, VyAsyncCall *call) = 0;
  virtual uint32_t openItemPage(const char *id) = 0;
  virtual uint32_t openItemPageAsync(const char *id, VyAsyncCall *call) = 0;
  virtual uint32_t getItemsInfo(const char *const *ids, uint32_t count, IVyplex2ItemsInfo **out) = 0;
  virtual uint32_t getItemsInfoAsync(const char *const *ids, uint32_t count, VyAsyncCall *call) = 0;
  virtual uint32_t checkVersionAsync(const char *directory, const char *project, VyAsyncCall *call) = 0;
  virtual uint32_t checkVersion(const char *directory, const char *project, bool *differs) = 0;
  virtual uint32_t checkVersionTagAsync(const char *directory, const char *project, const char *tag,
    VyAsyncCall *call) = 0;
  virtual uint32_t checkVersionTag(const char *directory, const char *project, const char *tag, bool *differs) = 0;
  virtual uint32_t getVypVersionAsync(const char *directory, const char *project, VyAsyncCall *call) = 0;
  virtual uint32_t getVypVersion(const char *directory, const char *project, IVyplex2Binary **out) = 0;
  virtual uint32_t getVypAsync(const char *project, VyAsyncCall *call) = 0;
  virtual uint32_t getVyp(const char *project, IVyplex2Binary **out) = 0;
  virtual uint32_t getVypTagAsync(const char *project, const char *tag, VyAsyncCall *call) = 0;
  virtual uint32_t getVypTag(const char *project, const char *tag, IVyplex2Binary **out) = 0;
  virtual uint32_t checkNewerVypAsync(const char *directory, const char *project, const char *tag,
    VyAsyncCall *call) = 0;
  virtual uint32_t checkNewerVyp(const char *directory, const char *project, const char *tag,
    IVyplex2Binary **out) = 0;
  virtual uint32_t getVersionAsync(const char *project, const char *tag, VyAsyncCall *call) = 0;
  virtual uint32_t getVersion(const char *project, const char *tag, IVyplex2String **out) = 0;
  virtual uint32_t tencentBuyGoldAsync(uint32_t amount, VyAsyncCall *call) = 0;
  virtual uint32_t tencentBuyGold(uint32_t amount) = 0;
  virtual uint32_t tencentPaymentConfAsync(VyAsyncCall *call) = 0;
  virtual uint32_t tencentPaymentConf(float *value) = 0;

protected:
  ~IVyplex2ItemProc() = default;
};

class IVyplex2Session
{
public:
  // Stops every running action, waits for all of them, and destroys the session.
  virtual void release() = 0;
  virtual IVyplex2UserProc *getUserProc() = 0;
  virtual IVyplex2ItemProc *getItemProc() = 0;
  virtual uint32_t getState() = 0;

  // What setInt, setString and setStrings set, by the numbers a caller passes. The three
  // calls share one numbering; each takes only its own kinds and answers 2 (a bad
  // argument) to any other. Callers pass these names; the calls keep plain integer kinds.
  enum SettingKind : uint32_t
  {
    // setInt: time-outs in seconds, switches on when the value is not 0.
    ConnectTimeout = 1,        // the HTTP manager's (every later request) and this session's
    TotalTimeout = 2,          // the HTTP manager's (every later request) and this session's
    SessionConnectTimeout = 3, // this session's only
    SessionTotalTimeout = 4,   // this session's only
    HttpVerbose = 5,           // the HTTP manager's verbose log
    UseFailback = 16,          // repeat a failed account request at the fail-back address
    UseUpdateFailback = 18,    // the same for the update service
    VypDownloadTimeout = 28,   // process-wide time-out of each update-service file download; 0: none

    // setString: the service addresses; a null or empty value restores the default.
    LoginUrl = 6,
    TokenLoginUrl = 7,
    PsnLoginUrl = 8,
    GameVersionUrl = 9,
    VypDownloadUrl = 10,
    ShortTokenUrl = 11,
    ShortTokenLoginUrl = 12,
    TagUserUrl = 13,
    FailbackAddress = 17,
    UpdateFailbackAddress = 19,
    SteamLoginUrl = 20,
    SteamLinkUrl = 21,
    TencentBuyGoldUrl = 22,
    TencentPaymentConfUrl = 23,
    DmmLoginUrl = 24,
    VypVersionCheckUrl = 25,
    TwoStepCodeUrl = 26,
    SsoShortTokenLoginUrl = 27,

    // setStrings
    CaFiles = 14,     // pairs of host and CA bundle path
    DnsServers = 15,  // the DNS servers of every later request
    // The hosts, besides those of the service addresses, that may receive a short token
    // in a logged-in page URL. Shares its number with setInt's UseFailback.
    ServiceHosts = 16,
  };

  virtual uint32_t setInt(uint32_t kind, int32_t value) = 0;
  virtual uint32_t setString(uint32_t kind, const char *value) = 0;
  virtual uint32_t setStrings(int32_t kind, const char *const *values, uint32_t count) = 0;
  virtual uint32_t login(const char *login, const char *password, bool client, const char *gameId) = 0;
  virtual uint32_t loginAsync(const char *login, const char *password, bool client, VyAsyncCall *call,
    const char *gameId) = 0;
  virtual uint32_t loginTwoStep(const char *login, const char *password, const char *code, bool client) = 0;
  virtual uint32_t loginTwoStepAsync(const char *login, const char *password, const char *code, bool client,
    VyAsyncCall *call) = 0;
  virtual uint32_t loginPsn(const char *code, const char *gameId, int32_t issuer, const char *language) = 0;
  virtual uint32_t loginPsnAsync(const char *code, const char *gameId, int32_t issuer, const char *language,
    VyAsyncCall *call) = 0;
  virtual uint32_t loginSteam(bool useSessionToken, const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    const char *nick, const char *language, int32_t known) = 0;
  virtual uint32_t loginSteamAsync(bool useSessionToken, const void *ticket, uint32_t ticketLength,
    int32_t steamAppId, const char *nick, const char *language, int32_t known, VyAsyncCall *call) = 0;
  // The first argument is ignored.
  virtual uint32_t loginDmm(const void *unused, const char *dmmId, const char *dmmToken, const char *appId,
    const char *gameId) = 0;
  virtual uint32_t loginDmmAsync(const void *unused, const char *dmmId, const char *dmmToken, const char *appId,
    const char *gameId, VyAsyncCall *call) = 0;
  virtual uint32_t loginXbox(const char *xboxToken, const char *gameId) = 0;
  virtual uint32_t loginXboxAsync(const char *xboxToken, const char *gameId, VyAsyncCall *call) = 0;
  virtual uint32_t loginNintendo(const char *idToken, const char *nick, const char *gameId) = 0;
  virtual uint32_t loginNintendoAsync(const char *idToken, const char *nick, const char *gameId,
    VyAsyncCall *call) = 0;
  virtual uint32_t loginEpic(const char *epicToken, const char *gameId) = 0;
  virtual uint32_t loginEpicAsync(const char *epicToken, const char *gameId, VyAsyncCall *call) = 0;
  virtual uint32_t loginToken(const char *token) = 0;
  virtual uint32_t loginTokenAsync(const char *token, VyAsyncCall *call) = 0;
  virtual uint32_t loginStoken(const char *shortToken) = 0;
  virtual uint32_t loginStokenAsync(const char *shortToken, VyAsyncCall *call) = 0;
  virtual uint32_t loginSsoStoken(const char *shortToken) = 0;
  virtual uint32_t loginSsoStokenAsync(const char *shortToken, VyAsyncCall *call) = 0;
  // The Tencent login sends nothing and always reports 0xffff.
  virtual uint32_t loginTencent() = 0;
  virtual uint32_t loginTencentAsync(VyAsyncCall *call) = 0;
  virtual int32_t getExtraState() = 0;
  virtual IVyplex2String *getExtraString() = 0;
  virtual uint32_t getSteamLinkToken(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    IVyplex2String **out) = 0;
  virtual uint32_t getSteamLinkTokenAsync(const void *ticket, uint32_t ticketLength, int32_t steamAppId,
    VyAsyncCall *call) = 0;
  virtual uint32_t linkXbox(const char *login, const char *xboxToken, const char *gameId) = 0;
  virtual uint32_t linkXboxAsync(const char *login, const char *xboxToken, const char *gameId,
    VyAsyncCall *call) = 0;
  virtual IVyplex2String *getToken() = 0;
  virtual IVyplex2String *getJwt() = 0;
  virtual int64_t getTokenExpiry() = 0;
  virtual int64_t getTokenLifetime() = 0;
  virtual uint32_t renewToken() = 0;
  // A null record makes these calls blocking.
  virtual uint32_t renewTokenAsync(VyAsyncCall *call) = 0;
  virtual uint32_t requestTwoStepCodeAsync(VyAsyncCall *call) = 0;
  virtual uint32_t requestTwoStepCode(IVyplex2String **out) = 0;
  // The logged-in page URLs carry a short token to the maker's own hosts only; the
  // target goes into the return parameter.
  virtual uint32_t getLoggedUrl(const char *target, IVyplex2String **out, const char *host) = 0;
  virtual uint32_t getLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host) = 0;
  virtual uint32_t getSsoLoggedUrl(const char *target, IVyplex2String **out, const char *host,
    const char *service) = 0;
  virtual uint32_t getSsoLoggedUrlAsync(const char *target, VyAsyncCall *call, const char *host,
    const char *service) = 0;
  virtual uint32_t getSsoShortToken(IVyplex2String **out) = 0;
  virtual uint32_t getSsoShortTokenAsync(VyAsyncCall *call) = 0;
  virtual uint32_t getStoken(IVyplex2String **out) = 0;
  virtual uint32_t getStokenAsync(VyAsyncCall *call) = 0;
  virtual bool isTwoStepPending() = 0;
  virtual bool hasHvPass() = 0;
  virtual bool hasVlr() = 0;
  virtual bool hasTwoStepEmail() = 0;
  virtual int32_t getNintendoError() = 0;
  virtual IVyplex2String *getNintendoErrorText() = 0;
  virtual bool hasPsnPlus() = 0;

protected:
  ~IVyplex2Session() = default;
};

// A new account session; a non-empty start string also becomes the HTTP user-agent
// suffix. The caller releases the session.
IVyplex2Session *vy_create_session(const char *start);
IVyplex2Session *vy_create_session_ex(const char *start, int applicationId);
