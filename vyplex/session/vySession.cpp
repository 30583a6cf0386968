/*
 * Keeps one session's service address table, its settings and login state, and the slot array of
 * its asynchronous actions. Member fields are read and written under mutex_, and each getter takes
 * the lock for a single read. Some settings are forwarded to the shared VyHttp object, so they
 * affect every session. Public entry points check their arguments, then call a helper that starts
 * an action in a fixed slot through run. run either returns at once for an asynchronous call, or
 * waits and passes the produced object out. release stops the active actions, polls until none is
 * running, deletes them and then deletes the session itself.
 */
#include "vyplex/session/vySession.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vySleep.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/vySessionActions.h"
#include "vyplex/session/vySessionResults.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <ctime>
#include <unistd.h>

namespace
{
// The maker's services. The fail-back addresses are placeholders of the documentation
// ranges until a deployment sets its own (FailbackAddress and UpdateFailbackAddress).
const char *const kAccount = "https://login.velkrin.com";
const char *const kShop = "https://api.velkrin.com";
const char *const kSso = "https://sso.velkrin.com";
const char *const kUpdate = "https://update.velkrin.com";
const char *const kWeb = "https://www.velkrin.com";
const char *const kPurchaseCheck = "https://shop.velkrin.com";

struct UrlKind
{
  // One address kind: the kind constant, and a base service and path that join into the default
  // address. log is the format used when setString overrides the address; a null log marks a kind
  // that setString refuses.
  uint32_t kind;
  const char *service;
  const char *path;
  const char *log;
};

// Each kind's default is service followed by path. Kinds with an empty service hold a bare
// address, or nothing when the path is empty too.
const UrlKind kUrlKinds[] = {
  {VySession::LoginUrl, kAccount, "/login.php", "Overrided login URL: %s"},
  {VySession::TokenLoginUrl, kAccount, "/login_token.php", "Overrided token login URL: %s"},
  {VySession::PsnLoginUrl, kAccount, "/login_psn.php", "Overrided PSN login URL: %s"},
  {VySession::GameVersionUrl, kUpdate, "/vyitem/get_version.php", "Overrided game version URL: %s"},
  {VySession::VypDownloadUrl, kUpdate, "/vyitem/get_vyp.php", "Overrided .vyp download URL: %s"},
  {VySession::ShortTokenUrl, kShop, "/user_stoken.php", "Overrided short token URL: %s"},
  {VySession::ShortTokenLoginUrl, kShop, "/login_stoken.php", "Overrided short token login URL: %s"},
  {VySession::TagUserUrl, kAccount, "/tag.php", "Overrided tag user URL: %s"},
  {VySession::FailbackAddress, "", "198.51.100.10", "Overrided failback IP: %s"},
  {VySession::UpdateFailbackAddress, "", "198.51.100.11", "Overrided vypmaster failback IP: %s"},
  {VySession::SteamLoginUrl, kAccount, "/login_steam.php", "Overrided Steam login URL: %s"},
  {VySession::SteamLinkUrl, kAccount, "/steam_link.php", "Overrided Steam link URL: %s"},
  {VySession::TencentBuyGoldUrl, "", "", "Overrided Tencent purchase gold URL: %s"},
  {VySession::TencentPaymentConfUrl, "", "", "Overrided Tencent payment conf URL: %s"},
  {VySession::DmmLoginUrl, kAccount, "/login_dmm.php", "Overrided DMM login URL: %s"},
  {VySession::VypVersionCheckUrl, kUpdate, "/vyitem/get_version_vyp.php", "Overrided .vyp version check URL: %s"},
  {VySession::TwoStepCodeUrl, kAccount, "/api/auth/requestTwoStep", "Overrided two step code URL: %s"},
  {VySession::SsoShortTokenLoginUrl, kSso, "/sso/LoginByStoken", "Overrided SSO short token login URL: %s"},
  // Addresses without a setting kind, kept under kinds of their own.
  {VySession::XboxLoginUrl, kAccount, "/login_live.php", nullptr},
  {VySession::XboxLinkUrl, kAccount, "/live_link.php", nullptr},
  {VySession::NintendoLoginUrl, kAccount, "/login_nintendo.php", nullptr},
  {VySession::EpicLoginUrl, kAccount, "/login_epic.php", nullptr},
  {VySession::SsoShortTokenUrl, kSso, "/en/sso/getShortToken", nullptr},
  {VySession::WebSiteAddress, kWeb, "", nullptr},
  {VySession::SsoAddress, kSso, "/sso", nullptr},
  {VySession::ItemInfoUrl, kShop, "/item_info.php", nullptr},
  {VySession::PurchaseCheckUrl, kPurchaseCheck, "/check_purchase.php", nullptr},
  {VySession::PurchaseUrl, kShop, "/item_purchase.php", nullptr},
};

// Linear search. An unknown kind gives null, which setString reports as a bad argument and
// vy_session_default_url as an empty string.
const UrlKind *url_kind(uint32_t kind)
{
  for (const UrlKind &k : kUrlKinds)
    if (k.kind == kind)
      return &k;
  return nullptr;
}

bool non_empty(const char *s) { return s && *s; }
// Turns a null C string into an empty std::string, since a std::string cannot be built from a null
// pointer.
std::string text(const char *s) { return s ? s : ""; }
} // namespace

const char *const vy_sso_short_token_url = "https://sso.velkrin.com/en/sso/getShortToken";

std::string vy_session_default_url(uint32_t kind)
{
  const UrlKind *k = url_kind(kind);
  return k ? std::string(k->service) + k->path : std::string();
}

// One entry per slot, in slot order; the array holds SlotCount entries.
const VySession::SlotInfo VySession::slotInfo[SlotCount] = {
  {1, false},  {2, true},   {3, true},   {8, false},  {9, false},  {10, false}, {11, true},  {12, true},
  {13, false}, {14, false}, {15, true},  {16, true},  {17, false}, {18, false}, {20, true},  {21, false},
  {22, true},  {41, false}, {23, false}, {24, true},  {25, false}, {26, false}, {27, false}, {28, true},
  {29, false}, {30, true},  {31, false}, {32, false}, {33, false}, {34, false}, {35, false}, {36, false},
  {37, true},  {38, false}, {39, true},  {40, false},
};

// A non-empty start is also passed to the shared VyHttp object's setUserAgent, which affects every
// session; vy_create_session_ex leaves the user agent alone.
IVyplex2Session *vy_create_session(const char *start)
{
  if (non_empty(start))
    VyHttp::instance()->setUserAgent(start);
  return new VySession(start, 0);
}

IVyplex2Session *vy_create_session_ex(const char *start, int applicationId)
{
  return new VySession(start, applicationId);
}

// Every table kind starts at its default, so url() returns the default until the kind is
// overridden.
VySession::VySession(const char *start, int applicationId) : start_(text(start)), applicationId_(uint32_t(applicationId))
{
  for (const UrlKind &k : kUrlKinds)
    urls_[k.kind] = std::string(k.service) + k.path;
}

VySession::~VySession() = default;

// --- settings ---------------------------------------------------------------------

uint32_t VySession::setInt(uint32_t kind, int32_t value)
{
  VyMutexLock lock(mutex_);
  VyHttp *http = VyHttp::instance();
  // ConnectTimeout and TotalTimeout change both the shared HTTP object and this session. The
  // Session kinds change only this session's copies.
  switch (kind)
  {
    case ConnectTimeout:
      http->setConnectTimeout(uint32_t(value));
      connectTimeout_ = uint32_t(value);
      return 0;
    case TotalTimeout:
      http->setTotalTimeout(uint32_t(value));
      totalTimeout_ = uint32_t(value);
      return 0;
    case SessionConnectTimeout: connectTimeout_ = uint32_t(value); return 0;
    case SessionTotalTimeout: totalTimeout_ = uint32_t(value); return 0;
    case HttpVerbose: http->setVerbose(value != 0); return 0;
    case UseFailback: useFailback_ = value != 0; return 0;
    case UseUpdateFailback: useUpdateFailback_ = value != 0; return 0;
    // This writes a static member shared by every session.
    case VypDownloadTimeout: VypmasterGetFile::defaultDownloadTimeout = uint32_t(value); return 0;
    default: return VY_RESULT_BAD_ARGUMENT;
  }
}

uint32_t VySession::setString(uint32_t kind, const char *value)
{
  VyMutexLock lock(mutex_);
  // Only kinds with a log format can be set here; a kind in the table with a null log is refused
  // like an unknown one.
  const UrlKind *k = url_kind(kind);
  if (!k || !k->log)
    return VY_RESULT_BAD_ARGUMENT;
  std::string &target = urls_[kind];
  // A null or empty value restores the table default; an empty value for LoginUrl gives back the
  // account service followed by "/login.php".
  target = non_empty(value) ? std::string(value) : std::string(k->service) + k->path;
  vy_log(k->log, target.c_str());
  return 0;
}

uint32_t VySession::setStrings(int32_t kind, const char *const *values, uint32_t count)
{
  // A count of 0 gives DnsServers an empty server set, and perform pre-resolves only when the
  // settings hold a non-empty set.
  if (!values)
    return VY_RESULT_BAD_ARGUMENT;
  VyHttp *http = VyHttp::instance();
  switch (kind)
  {
    case DnsServers:
    {
      std::set<std::string> servers;
      for (uint32_t i = 0; i < count; ++i)
      {
        // One empty entry rejects the whole call before anything is applied.
        if (!non_empty(values[i]))
          return VY_RESULT_BAD_ARGUMENT;
        servers.insert(values[i]);
      }
      http->setDnsServers(servers);
      return 0;
    }
    case CaFiles:
    {
      // Values come as host and path pairs, so the count must be even and at least 2; {"*",
      // "/ca.pem"} installs one bundle for every host. An empty host in a later pair returns an
      // error after the earlier pairs have been applied.
      if (count <= 1 || count % 2)
        return VY_RESULT_BAD_ARGUMENT;
      for (uint32_t i = 0; i < count; i += 2)
      {
        if (!non_empty(values[i]))
          return VY_RESULT_BAD_ARGUMENT;
        http->setCaFile(values[i], VyPath(text(values[i + 1])));
      }
      return 0;
    }
    case ServiceHosts:
    {
      std::set<std::string> hosts;
      for (uint32_t i = 0; i < count; ++i)
      {
        if (!non_empty(values[i]))
          return VY_RESULT_BAD_ARGUMENT;
        // Hosts are stored lower-case because isServiceHost compares lower-cased names.
        hosts.insert(vy_lower_ascii(values[i]));
      }
      // The lock is taken only for the assignment; the set is built outside it.
      VyMutexLock lock(mutex_);
      serviceHosts_ = hosts;
      return 0;
    }
    default: return VY_RESULT_BAD_ARGUMENT;
  }
}

std::string VySession::token()
{
  VyMutexLock lock(mutex_);
  return token_;
}

VyHttp::Fields VySession::twoStepFields()
{
  VyMutexLock lock(mutex_);
  // Both ids are needed. If either is missing, no fields are returned; isTwoStepPending uses the
  // same test.
  if (twoStepRequestId_.empty() || twoStepUserId_.empty())
    return {};
  return {{"requestId", twoStepRequestId_}, {"userId", twoStepUserId_}};
}

float VySession::paymentConfValueNow()
{
  VyMutexLock lock(mutex_);
  return paymentConfValue_;
}

void VySession::overrideAddress(uint32_t kind, const std::string &address)
{
  VyMutexLock lock(mutex_);
  // Only kinds numbered from XboxLoginUrl to PurchaseUrl are written; any other kind is ignored
  // without an error.
  if (kind >= XboxLoginUrl && kind <= PurchaseUrl)
    urls_[kind] = address;
}

bool VySession::isServiceHost(const std::string &host)
{
  const std::string wanted = vy_lower_ascii(host);
  // An empty host never matches, not even the empty host of a table entry without an address.
  if (wanted.empty())
    return false;
  VyMutexLock lock(mutex_);
  if (serviceHosts_.count(wanted))
    return true;
  // Besides the configured hosts, the host of every current address counts. The fail-back kinds
  // are left out because they hold bare addresses.
  for (const auto &[kind, address] : urls_)
    if (kind != FailbackAddress && kind != UpdateFailbackAddress && vy_lower_ascii(vy_url_host(address)) == wanted)
      return true;
  return false;
}

std::string VySession::url(uint32_t kind)
{
  VyMutexLock lock(mutex_);
  // operator[] inserts an empty entry for an unknown kind, so an unknown kind yields an empty
  // string.
  return urls_[kind];
}

bool VySession::useFailback()
{
  VyMutexLock lock(mutex_);
  return useFailback_;
}

bool VySession::useUpdateFailback()
{
  VyMutexLock lock(mutex_);
  return useUpdateFailback_;
}

std::string VySession::failbackAddress() { return url(FailbackAddress); }
std::string VySession::updateFailbackAddress() { return url(UpdateFailbackAddress); }

// --- getters and setters ----------------------------------------------------------

uint32_t VySession::getState()
{
  VyMutexLock lock(mutex_);
  return state_;
}

int32_t VySession::getExtraState()
{
  VyMutexLock lock(mutex_);
  return extraState_;
}

IVyplex2String *VySession::getExtraString()
{
  VyMutexLock lock(mutex_);
  // Each call builds a new string object from the value read under the lock.
  return new VySessionString(extraText_);
}

IVyplex2String *VySession::getToken()
{
  VyMutexLock lock(mutex_);
  return new VySessionString(token_);
}

IVyplex2String *VySession::getJwt()
{
  VyMutexLock lock(mutex_);
  return new VySessionString(jwt_);
}

int64_t VySession::getTokenExpiry()
{
  VyMutexLock lock(mutex_);
  return tokenExpiry_;
}

int64_t VySession::getTokenLifetime()
{
  VyMutexLock lock(mutex_);
  return tokenLifetime_;
}

bool VySession::isTwoStepPending()
{
  VyMutexLock lock(mutex_);
  return !twoStepRequestId_.empty() && !twoStepUserId_.empty();
}

bool VySession::hasHvPass()
{
  VyMutexLock lock(mutex_);
  return hasHvPass_;
}

bool VySession::hasVlr()
{
  VyMutexLock lock(mutex_);
  return hasVlr_;
}

bool VySession::hasTwoStepEmail()
{
  VyMutexLock lock(mutex_);
  return hasTwoStepEmail_;
}

int32_t VySession::getNintendoError()
{
  VyMutexLock lock(mutex_);
  return nintendoError_;
}

IVyplex2String *VySession::getNintendoErrorText()
{
  VyMutexLock lock(mutex_);
  return new VySessionString(nintendoErrorText_);
}

bool VySession::hasPsnPlus()
{
  VyMutexLock lock(mutex_);
  return psnPlus_;
}

void VySession::setLoginResult(std::string login, std::string nick, std::string userId, std::string token,
  std::string jwt, std::string tags, std::string language, int64_t tokenLifetime)
{
  VyMutexLock lock(mutex_);
  // Bit 0 of state_ marks a completed login; the other bits keep their values.
  state_ |= 1;
  login_ = std::move(login);
  nick_ = std::move(nick);
  userId_ = std::move(userId);
  token_ = std::move(token);
  jwt_ = std::move(jwt);
  tags_ = std::move(tags);
  language_ = std::move(language);
  tokenLifetime_ = tokenLifetime;
  // The expiry is absolute: the current time() plus the lifetime, so a lifetime of 3600 at time T
  // gives T + 3600.
  tokenExpiry_ = int64_t(time(nullptr)) + tokenLifetime;
}

void VySession::setTwoStepData(const std::string &requestId, const std::string &userId, bool hvPass,
  bool twoStepEmail, bool vlr)
{
  VyMutexLock lock(mutex_);
  twoStepRequestId_ = requestId;
  twoStepUserId_ = userId;
  hasHvPass_ = hvPass;
  hasTwoStepEmail_ = twoStepEmail;
  hasVlr_ = vlr;
}

void VySession::setRenewedToken(const std::string &token, int64_t tokenLifetime)
{
  VyMutexLock lock(mutex_);
  token_ = token;
  tokenLifetime_ = tokenLifetime;
  tokenExpiry_ = int64_t(time(nullptr)) + tokenLifetime;
}

void VySession::setTags(const std::string &tags)
{
  VyMutexLock lock(mutex_);
  tags_ = tags;
}

void VySession::setPaymentConfValue(float value)
{
  VyMutexLock lock(mutex_);
  paymentConfValue_ = value;
}

void VySession::setNintendoError(int32_t code, const std::string &t)
{
  VyMutexLock lock(mutex_);
  nintendoError_ = code;
  nintendoErrorText_ = t;
}

void VySession::setPsnPlus(bool plus)
{
  VyMutexLock lock(mutex_);
  psnPlus_ = plus;
}

void VySession::setExtraState(int32_t value)
{
  VyMutexLock lock(mutex_);
  extraState_ = value;
}

void VySession::setExtraString(const std::string &t)
{
  VyMutexLock lock(mutex_);
  extraText_ = t;
}

// --- actions ----------------------------------------------------------------------

void VySession::reapActions()
{
  VyMutexLock lock(mutex_);
  // The slot is taken by reference so that it is cleared itself. Actions held by a caller or still
  // running are kept.
  for (AsyncAction *&a : actions_)
    if (a && !a->heldByCaller && !a->isActive())
    {
      delete a;
      a = nullptr;
    }
}

// Clears the slot under the lock, deletes the action outside it, and always returns
// VY_RESULT_FAILED.
uint32_t VySession::dropAction(AsyncAction *action)
{
  {
    VyMutexLock lock(mutex_);
    actions_[size_t(action->slot)] = nullptr;
  }
  delete action;
  return VY_RESULT_FAILED;
}

uint32_t VySession::finishBlocking(AsyncAction *action, void **object)
{
  // The wait happens before the lock is taken, so the session's locking setters stay usable while
  // the action runs.
  action->wait();
  {
    VyMutexLock lock(mutex_);
    actions_[size_t(action->slot)] = nullptr;
  }
  const uint32_t code = action->result;
  void *obj = action->object;
  delete action;
  // The produced object is handed out only on result 0; otherwise the receiver gets null.
  if (object)
    *object = code == 0 ? obj : nullptr;
  return code;
}

void VySession::release()
{
  {
    VyMutexLock lock(mutex_);
    // The first pass only asks the active actions to stop; the loop below waits for them.
    for (size_t i = 0; i < actions_.size(); ++i)
      if (actions_[i] && actions_[i]->isActive())
      {
        vy_log("Action %d is active, stop it", int(i));
        actions_[i]->stop();
      }
  }
  // Polls every 100 ms until no action reports itself active, deleting finished actions as it
  // goes; there is no time limit.
  for (;;)
  {
    bool waiting = false;
    {
      VyMutexLock lock(mutex_);
      for (size_t i = 0; i < actions_.size(); ++i)
      {
        if (!actions_[i])
          continue;
        if (actions_[i]->isActive())
        {
          vy_log("Action %d is still active, waiting more", int(i));
          waiting = true;
        }
        else
        {
          delete actions_[i];
          actions_[i] = nullptr;
        }
      }
    }
    if (!waiting)
      break;
    vy_sleep_ms(100);
  }
  // The session deletes itself, so the caller must not use the pointer after release.
  delete this;
}

int32_t VySession::slotCount() { return SlotCount; }

VyPath VySession::localVypPath(const std::string &directory, const std::string &project)
{
  // The downloader stores a project's manifest as "<project>.vyp" whatever dots the name
  // holds (so "game.eu" and "game.na" never share a file); the checks read the same file.
  return VyPath(directory).join(project + ".vyp");
}

// --- versions and manifests -------------------------------------------------------

uint32_t VySession::versionCheck(const char *directory, const char *project, const char *tag, VyAsyncCall *call,
  bool *differs, bool async)
{
  const VyPath manifest = localVypPath(text(directory), text(project));
  // A missing manifest is reported before any action or slot is used.
  if (access(manifest.str().c_str(), F_OK) != 0)
    return VY_RESULT_NO_MANIFEST;
  void *marker = nullptr;
  // run returns the action's object in marker; only whether it is non-null is read here, as the
  // answer for differs.
  const uint32_t code = run<CheckVersionAction>(SlotCheckVersion, call, async, &marker,
    [&](CheckVersionAction *a) { return a->start(manifest, text(project), text(tag)); });
  // Only a blocking call with result 0 writes differs; the async callers pass null for it.
  if (!async && code == 0)
    *differs = marker != nullptr;
  return code;
}

uint32_t VySession::checkVersionAsync(const char *directory, const char *project, VyAsyncCall *call)
{
  if (!non_empty(directory) || !non_empty(project) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  // The untagged form passes an empty tag to the same helper as the tagged form.
  return versionCheck(directory, project, "", call, nullptr, true);
}

uint32_t VySession::checkVersion(const char *directory, const char *project, bool *differs)
{
  if (!non_empty(directory) || !non_empty(project) || !differs)
    return VY_RESULT_BAD_ARGUMENT;
  return versionCheck(directory, project, "", nullptr, differs, false);
}

uint32_t VySession::checkVersionTagAsync(const char *directory, const char *project, const char *tag,
  VyAsyncCall *call)
{
  if (!non_empty(directory) || !non_empty(project) || !non_empty(tag) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return versionCheck(directory, project, tag, call, nullptr, true);
}

uint32_t VySession::checkVersionTag(const char *directory, const char *project, const char *tag, bool *differs)
{
  if (!non_empty(directory) || !non_empty(project) || !non_empty(tag) || !differs)
    return VY_RESULT_BAD_ARGUMENT;
  return versionCheck(directory, project, tag, nullptr, differs, false);
}

uint32_t VySession::vypVersion(const char *directory, const char *project, VyAsyncCall *call, IVyplex2Binary **out,
  bool async)
{
  const VyPath manifest = localVypPath(text(directory), text(project));
  if (access(manifest.str().c_str(), F_OK) != 0)
    return VY_RESULT_NO_MANIFEST;
  void *object = nullptr;
  const uint32_t code = run<GetVypVersionAction>(SlotGetVypVersion, call, async, &object,
    [&](GetVypVersionAction *a) { return a->start(manifest); });
  if (!async && code == 0)
    *out = static_cast<IVyplex2Binary *>(object);
  return code;
}

uint32_t VySession::getVypVersionAsync(const char *directory, const char *project, VyAsyncCall *call)
{
  if (!non_empty(directory) || !non_empty(project) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return vypVersion(directory, project, call, nullptr, true);
}

uint32_t VySession::getVypVersion(const char *directory, const char *project, IVyplex2Binary **out)
{
  if (!non_empty(directory) || !non_empty(project) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  return vypVersion(directory, project, nullptr, out, false);
}

uint32_t VySession::vypDownload(const char *project, const char *tag, VyAsyncCall *call, IVyplex2Binary **out,
  bool async)
{
  void *object = nullptr;
  const uint32_t code = run<GetVypAction>(SlotGetVyp, call, async, &object,
    [&](GetVypAction *a) { return a->start(text(project), text(tag)); });
  if (!async && code == 0)
    *out = static_cast<IVyplex2Binary *>(object);
  return code;
}

uint32_t VySession::getVypAsync(const char *project, VyAsyncCall *call)
{
  if (!non_empty(project) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return vypDownload(project, "", call, nullptr, true);
}

uint32_t VySession::getVyp(const char *project, IVyplex2Binary **out)
{
  if (!non_empty(project) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  return vypDownload(project, "", nullptr, out, false);
}

uint32_t VySession::getVypTagAsync(const char *project, const char *tag, VyAsyncCall *call)
{
  if (!non_empty(project) || !non_empty(tag) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return vypDownload(project, tag, call, nullptr, true);
}

uint32_t VySession::getVypTag(const char *project, const char *tag, IVyplex2Binary **out)
{
  if (!non_empty(project) || !non_empty(tag) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  return vypDownload(project, tag, nullptr, out, false);
}

uint32_t VySession::newerVyp(const char *directory, const char *project, const char *tag, VyAsyncCall *call,
  IVyplex2Binary **out, bool async)
{
  void *object = nullptr;
  const uint32_t code = run<CheckNewerVypAction>(SlotCheckNewerVyp, call, async, &object,
    [&](CheckNewerVypAction *a) {
      // The manifest path is built inside the start lambda, and its existence is not checked
      // first, unlike versionCheck and vypVersion.
      return a->start(localVypPath(text(directory), text(project)), text(project), text(tag));
    });
  if (!async && out && code == 0)
    *out = static_cast<IVyplex2Binary *>(object);
  else if (object)
    static_cast<IVyplex2Binary *>(object)->release(); // a blocking call without a receiver
  return code;
}

uint32_t VySession::checkNewerVypAsync(const char *directory, const char *project, const char *tag,
  VyAsyncCall *call)
{
  // Unlike the other async entry points, a null call is accepted here. It then runs blocking with
  // no receiver, so any produced object is released.
  if (!non_empty(directory) || !non_empty(project))
    return VY_RESULT_BAD_ARGUMENT;
  // A null record makes the call blocking.
  return newerVyp(directory, project, tag, call, nullptr, call != nullptr);
}

uint32_t VySession::checkNewerVyp(const char *directory, const char *project, const char *tag,
  IVyplex2Binary **out)
{
  if (!non_empty(directory) || !non_empty(project) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  return newerVyp(directory, project, tag, nullptr, out, false);
}

uint32_t VySession::gameVersion(const char *project, const char *tag, VyAsyncCall *call, IVyplex2String **out,
  bool async)
{
  void *object = nullptr;
  // tag may be null on this path, since getVersion does not check it; text turns a null tag into
  // an empty string.
  const uint32_t code = run<GetVersionAction>(SlotGetVersion, call, async, &object,
    [&](GetVersionAction *a) { return a->start(text(project), text(tag)); });
  if (!async && code == 0)
    *out = static_cast<IVyplex2String *>(object);
  return code;
}

uint32_t VySession::getVersionAsync(const char *project, const char *tag, VyAsyncCall *call)
{
  if (!non_empty(project) || !call)
    return VY_RESULT_BAD_ARGUMENT;
  return gameVersion(project, tag, call, nullptr, true);
}

uint32_t VySession::getVersion(const char *project, const char *tag, IVyplex2String **out)
{
  if (!non_empty(project) || !out)
    return VY_RESULT_BAD_ARGUMENT;
  return gameVersion(project, tag, nullptr, out, false);
}
