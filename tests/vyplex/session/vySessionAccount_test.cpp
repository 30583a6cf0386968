/*
 * Checks the account operations of VySession against a local HTTPS fixture server. Each Case names
 * one operation, the requests it must send (path order, exact form fields, required headers), the
 * canned answers, and the code and result it must return. runCase registers one handler per
 * endpoint that answers 400 and records a mismatch when fields or headers differ. It then builds a
 * session whose service URLs point at the fixture, optionally seeds a login, and runs prep, op and
 * check in that order. The main test runs every case with verbose transfer logging and scans each
 * captured log line for the SECRET marker; the other tests cover multipart boundary choice,
 * repeats after failure, argument checks, asynchronous callback kinds and action lifetime.
 */
#include "httpFixture.h"
#include "requestFields.h"
#include "vyplex/base/logCapture.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/vySession.h"
#include "vyplex/session/vySessionAccountActions.h"
#include "vyplex/session/vySessionResults.h"

#include <functional>
#include <gmock/gmock.h>
#include <thread>

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using Map = std::map<std::string, std::string>;

namespace
{
// Every credential of the table carries this marker; no log line may.
const char *const kSecret = "SECRET";

// One request the service expects: the fields it must carry, exactly (no field missing,
// misnamed or extra), the headers it must carry, and its answer.
struct Endpoint
{
  // Compared, in endpoint order, with the paths the server recorded, so the list also fixes how
  // many requests the operation makes.
  std::string path = {};
  // Compared by map equality with every field of the request, so a missing, renamed or extra
  // field, or a changed value, counts as a mismatch.
  Map fields = {};
  // Only the headers listed here are checked; the request may carry any others.
  Map headers = {};
  // Sent as the response body with a JSON content type, and only when the request matched.
  std::string answer = {};
  // Used only for a matching request; a mismatch always gets 400 instead.
  int status = 200;
};

// One operation against the service. A logged-in case starts from a session whose
// last login gave the token "tok-SECRET-P".
struct Case
{
  // Given to SCOPED_TRACE so a failing expectation names its case.
  const char *name = "";
  // Returns the code compared with code; the string it may fill starts as "(none)" in runCase.
  std::function<uint32_t(VySession *, std::string &result)> op = nullptr;
  // An empty list means the operation must send no request at all, because the recorded paths are
  // compared with it.
  std::vector<Endpoint> endpoints = {};
  uint32_t code = 0;
  // Empty skips the comparison, so no case can demand an empty result.
  std::string result = {}; // what the operation handed back, as the case writes it
  // When true, runCase seeds the session with token tok-SECRET-P and lifetime 100 before prep
  // runs.
  bool loggedIn = false;
  // Passed to vy_create_session_ex; with the default 7 the expected fields carry gapp_id and
  // app_id "7", while the cases using 0 expect neither field, as the two-step and session-token
  // Steam cases show.
  int appId = 7;
  // Runs after the login is seeded and before op, to put the session into the state the case
  // needs.
  std::function<void(VySession *)> prep = nullptr;
  // Runs after op and before the session is released, so it can still read session state.
  std::function<void(VySession *)> check = nullptr;
};

// Copies the text and releases the object; a null object reads as "(none)", the same text runCase
// starts with, so an out-object never filled and a result never written look alike.
std::string str(IVyplex2String *s)
{
  if (!s)
    return "(none)";
  std::string t = s->get();
  s->release();
  return t;
}

// The length 18 is passed explicitly because the literal holds a NUL byte, at which a C-string
// constructor would stop. It also holds CR LF and a dash pair, which the multipart body must carry
// intact, and the SECRET marker, so the log scan covers it.
const std::string kTicket("tick\0et-SECRET\r\n--", 18);

// ok("") gives {"status":"OK"}, and ok("\"a\":1") gives {"status":"OK","a":1}; the comma is added
// only when members are given.
std::string ok(const std::string &members) { return "{\"status\":\"OK\"" + (members.empty() ? "" : "," + members) + "}"; }

// A complete login answer; the password-login case reads its token, jwt and lifetime 3600 back
// from the session.
const std::string kLoginOk = ok("\"login\":\"user@example.org\",\"nick\":\"Nick\",\"user_id\":123,"
                                "\"token\":\"tok-SECRET-L\",\"jwt\":\"jwt-SECRET\",\"tags\":\"a,b\","
                                "\"lang\":\"en\",\"token_exp\":3600");

// Builds the URL getLoggedUrl is expected to return, encoding the short token and the target with
// vy_url_encode, so each case expects exactly that encoding.
std::string loggedUrl(const std::string &host, const std::string &stoken, const std::string &target)
{
  return "https://" + host + "/vyplex/token_login.php?stoken=" + vy_url_encode(stoken) +
         "&ret=" + vy_url_encode(target);
}

// Builds on HttpsTest, which supplies the server and http objects used throughout.
class AccountTest : public HttpsTest
{
protected:
  // Creates a session for appId and points its service URLs at the fixture, keeping only the part
  // of each default URL that vy_url_rest returns, so the endpoint paths stay those of the
  // defaults.
  VySession *makeSession(int appId)
  {
    auto *s = static_cast<VySession *>(vy_create_session_ex(nullptr, appId));
    using S = IVyplex2Session;
    for (uint32_t kind : {S::LoginUrl, S::TokenLoginUrl, S::PsnLoginUrl, S::ShortTokenUrl, S::ShortTokenLoginUrl,
           S::TagUserUrl, S::SteamLoginUrl, S::SteamLinkUrl, S::DmmLoginUrl, S::TwoStepCodeUrl,
           S::SsoShortTokenLoginUrl})
      s->setString(kind, server->url(vy_url_rest(vy_session_default_url(kind))).c_str());
    // The two purchase URLs get fixed fixture paths instead of derived ones; the cases expect
    // /purchase_gold.php and /payment_conf.php.
    s->setString(S::TencentBuyGoldUrl, server->url("/purchase_gold.php").c_str());
    s->setString(S::TencentPaymentConfUrl, server->url("/payment_conf.php").c_str());
    s->setString(S::FailbackAddress, "127.0.0.2");
    // Walks every kind numbered from XboxLoginUrl to PurchaseUrl. WebSiteAddress and SsoAddress
    // are skipped, so those keep their defaults; that is why the logged-URL cases expect the
    // default web-site and single-sign-on hosts rather than the fixture.
    for (uint32_t kind = VySession::XboxLoginUrl; kind <= VySession::PurchaseUrl; ++kind)
      if (kind != VySession::WebSiteAddress && kind != VySession::SsoAddress)
        s->overrideAddress(kind, server->url(vy_url_rest(vy_session_default_url(kind))));
    return s;
  }

  // Runs one case: the service answers only a request that carries exactly the fields
  // and the headers of its endpoint.
  void runCase(const Case &c)
  {
    SCOPED_TRACE(c.name);
    server->clearRequests();
    // Shared pointers, because the handlers are copied into the server and run on its threads;
    // shared ownership keeps the list and the mutex alive as long as any handler copy holds them.
    auto mismatches = std::make_shared<std::vector<std::string>>();
    auto guard = std::make_shared<std::mutex>();
    for (const Endpoint &e : c.endpoints)
      server->on(e.path, [e, mismatches, guard](const HttpRequest &r) {
        std::string why;
        // On a field mismatch the message lists every field that did arrive, so a failure shows
        // what was sent and not only that it differed.
        const Map got = requestfields::fields(r);
        if (got != e.fields)
        {
          why = e.path + " fields:";
          for (const auto &[k, v] : got)
            why += " " + k + "=" + v;
        }
        // Headers are checked even after a field mismatch, so one message can report both.
        for (const auto &[k, v] : e.headers)
        {
          auto h = r.headers.find(k);
          if (h == r.headers.end() || h->second != v)
            why += " header " + k + " missing or wrong";
        }
        // Any mismatch answers 400, so op sees a failed request; the case also fails below through
        // the mismatch list.
        if (!why.empty())
        {
          std::lock_guard<std::mutex> g(*guard);
          mismatches->push_back(why);
          HttpResponse bad;
          bad.status = 400;
          return bad;
        }
        // A matching request gets the endpoint's status and body, declared as JSON.
        HttpResponse res;
        res.status = e.status;
        res.body = e.answer;
        res.contentType = "application/json";
        return res;
      });
    VySession *s = makeSession(c.appId);
    // Token tok-SECRET-P and lifetime 100 are what the renewal cases later check against; for
    // example, a renewal answer without a token must leave both unchanged.
    if (c.loggedIn)
      s->setLoginResult("user@example.org", "Nick", "123", "tok-SECRET-P", "jwt-SECRET", "t1", "en", 100);
    if (c.prep)
      c.prep(s);
    // Starts as the text str gives for a null object, so operations that hand back nothing compare
    // the same either way.
    std::string result = "(none)";
    const uint32_t code = c.op(s, result);
    EXPECT_EQ(code, c.code);
    if (!c.result.empty())
    {
      EXPECT_EQ(result, c.result);
    }
    if (c.check)
      c.check(s);
    s->release();
    {
      std::lock_guard<std::mutex> g(*guard);
      // Locked because handler threads push into the list under the same mutex.
      EXPECT_THAT(*mismatches, ::testing::IsEmpty());
    }
    // Comparing whole path lists in order catches an extra request, a repeat or a wrong order; for
    // instance, the item-page cases require the item_info request before the user_stoken one.
    std::vector<std::string> paths;
    for (const HttpRequest &r : server->requests())
      paths.push_back(r.path);
    std::vector<std::string> wanted;
    for (const Endpoint &e : c.endpoints)
      wanted.push_back(e.path);
    EXPECT_EQ(paths, wanted);
  }
};

// Builds the table fresh for each call; mid is the machine id that the login cases expect in the
// client or declient field.
std::vector<Case> cases()
{
  const std::string mid = vy_machine_id();
  // Holds a space, an ampersand, an equals sign and a newline; the exact field match proves it
  // arrives as one password field and adds no x or login field.
  const std::string weird = "pw-SECRET &x=1\nlogin=admin";
  return {
    {"password login", [weird](VySession *s, std::string &) { return s->login("user@example.org", weird.c_str(), true, "g1"); },
      {{"/login.php",
        {{"login", "user@example.org"}, {"password", weird}, {"v", "2"}, {"game_id", "g1"}, {"gapp_id", "7"},
          {"app_id", "7"}, {"client", mid}},
        {}, kLoginOk}},
      0, "", false, 7, nullptr,
      [](VySession *s) {
        // State 1 after a successful login; the 2STEP and restricted cases expect 0.
        EXPECT_EQ(s->getState(), 1u);
        EXPECT_EQ(str(s->getToken()), "tok-SECRET-L");
        EXPECT_EQ(str(s->getJwt()), "jwt-SECRET");
        EXPECT_EQ(s->getTokenLifetime(), 3600);
        EXPECT_FALSE(s->isTwoStepPending());
      }},
    {"password login without application id asks for a two-step code",
      [](VySession *s, std::string &) { return s->login("u", "pw-SECRET", false, nullptr); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"v", "2"}, {"nojwt", "1"}, {"declient", mid}}, {},
        "{\"status\":\"2STEP\",\"userId\":\"u9\",\"requestId\":\"r9\",\"hasHvPass\":true,\"hasTwoStepEmail\":1,"
        "\"hasVLR\":false}"}},
      18, "", false, 0, nullptr,
      [](VySession *s) {
        // A 2STEP answer leaves the session at state 0 with pending data; hasTwoStepEmail reads
        // true from the number 1, and hasVLR false is kept as false.
        EXPECT_EQ(s->getState(), 0u);
        EXPECT_TRUE(s->isTwoStepPending());
        EXPECT_TRUE(s->hasHvPass());
        EXPECT_TRUE(s->hasTwoStepEmail());
        EXPECT_FALSE(s->hasVlr());
      }},
    {"password login of a psn-restricted account",
      [](VySession *s, std::string &) { return s->login("u", "pw-SECRET", true, ""); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"v", "2"}, {"gapp_id", "7"}, {"app_id", "7"},
        {"client", mid}}, {}, ok("\"tags\":\"x,psnrestricted\",\"token\":\"tok-SECRET\"")}},
      16, "", false, 7, [](VySession *s) { s->setTwoStepData("r", "u", true, true, true); },
      [](VySession *s) {
        // The prep set all three flags true, so reading them false shows the pending data was
        // dropped even though this login also returns a code other than 0.
        EXPECT_EQ(s->getState(), 0u);
        EXPECT_FALSE(s->isTwoStepPending()); // cleared when the login started
        EXPECT_FALSE(s->hasHvPass());
      }},
    {"frozen by brute force", [](VySession *s, std::string &) { return s->login("u", "pw-SECRET", true, ""); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"v", "2"}, {"gapp_id", "7"}, {"app_id", "7"},
        {"client", mid}}, {}, "{\"status\":\"FROZEN\",\"error\":\"x Account bruteforce y\"}"}},
      12},
    {"frozen otherwise", [](VySession *s, std::string &) { return s->login("u", "pw-SECRET", true, ""); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"v", "2"}, {"gapp_id", "7"}, {"app_id", "7"},
        {"client", mid}}, {}, "{\"status\":\"FROZEN\",\"error\":\"account bruteforce\"}"}},
      11},
    {"two-step login", [](VySession *s, std::string &) { return s->loginTwoStep("u", "pw-SECRET", "2s-SECRET", true); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"2step", "2s-SECRET"}, {"gapp_id", "7"},
        {"app_id", "7"}, {"client", mid}}, {}, kLoginOk}},
      0, "", false, 7, nullptr, [](VySession *s) { EXPECT_EQ(s->getState(), 1u); }},
    {"two-step login answered 2STEP keeps the pending data",
      [](VySession *s, std::string &) { return s->loginTwoStep("u", "pw-SECRET", "2s-SECRET", false); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"2step", "2s-SECRET"}, {"gapp_id", "7"},
        {"app_id", "7"}, {"declient", mid}}, {}, "{\"status\":\"2STEP\",\"userId\":\"other\",\"requestId\":\"other\"}"}},
      18, "", false, 7, [](VySession *s) { s->setTwoStepData("r1", "u1", false, false, true); },
      [](VySession *s) {
        // hasVlr is true only through the prep's last argument, since the answer has no hasVLR
        // member; the answer's other ids did not replace the pending data.
        EXPECT_TRUE(s->isTwoStepPending());
        EXPECT_TRUE(s->hasVlr());
      }},
    {"two-step code wrong", [](VySession *s, std::string &) { return s->loginTwoStep("u", "pw-SECRET", "2s-SECRET", true); },
      {{"/login.php", {{"login", "u"}, {"password", "pw-SECRET"}, {"2step", "2s-SECRET"}, {"gapp_id", "7"},
        {"app_id", "7"}, {"client", mid}}, {}, "{\"status\":\"2STEPERROR\"}"}},
      22},
    {"token login", [](VySession *s, std::string &) { return s->loginToken("tok-SECRET-T"); },
      {{"/login_token.php", {{"token", "tok-SECRET-T"}}, {}, kLoginOk}}, 0},
    {"short-token login", [](VySession *s, std::string &) { return s->loginStoken("stok-SECRET"); },
      {{"/login_stoken.php", {{"stoken", "stok-SECRET"}}, {}, kLoginOk}}, 0},
    {"single-sign-on short-token login", [](VySession *s, std::string &) { return s->loginSsoStoken("sso-SECRET"); },
      {{"/sso/LoginByStoken", {{"stoken", "sso-SECRET"}, {"format", "auth"}}, {}, kLoginOk}}, 0},
    {"PSN login (a restricted tag does not matter here)",
      [](VySession *s, std::string &) { return s->loginPsn("psn-SECRET", "g1", -3, "de"); },
      {{"/login_psn.php", {{"code", "psn-SECRET"}, {"game", "g1"}, {"issuer", "-3"}, {"lang", "de"}, {"gapp_id", "7"}},
        {}, ok("\"tags\":\"psnrestricted\",\"psn_plus\":true,\"token\":\"tok-SECRET\"")}},
      0, "", false, 7, nullptr,
      [](VySession *s) {
        // Unlike the password login, loginPsn returns 0 and reaches state 1 although the answer
        // carries the psnrestricted tag.
        EXPECT_TRUE(s->hasPsnPlus());
        EXPECT_EQ(s->getState(), 1u);
      }},
    {"Steam login, multipart with the ticket whole",
      [](VySession *s, std::string &) {
        // The ticket's explicit size lets its NUL and CR LF through; the endpoint expects code to
        // equal the whole ticket and nick to keep its CR LF.
        return s->loginSteam(false, kTicket.data(), uint32_t(kTicket.size()), 480, "Ni\r\nck", "en", 1);
      },
      {{"/login_steam.php", {{"token", ""}, {"code", kTicket}, {"app_id", "480"}, {"lang", "en"}, {"nick", "Ni\r\nck"},
        {"gapp_id", "7"}, {"known", "1"}}, {}, kLoginOk}},
      0},
    {"Steam login with the session's token",
      [](VySession *s, std::string &) { return s->loginSteam(true, "t", 1, -1, "n", "en", 0); },
      {{"/login_steam.php", {{"token", "tok-SECRET-P"}, {"code", "t"}, {"app_id", "-1"}, {"lang", "en"}, {"nick", "n"}},
        {}, kLoginOk}},
      0, "", true, 0},
    {"DMM login", [](VySession *s, std::string &) { return s->loginDmm(nullptr, "dmm1", "dmm-SECRET", "dapp", "g1"); },
      {{"/login_dmm.php", {{"dmm_id", "dmm1"}, {"dmm_token", "dmm-SECRET"}, {"app_id", "dapp"}, {"game", "g1"},
        {"gapp_id", "7"}}, {}, kLoginOk}},
      0},
    {"Xbox login", [](VySession *s, std::string &) { return s->loginXbox("xbox-SECRET", "g1"); },
      {{"/login_live.php", {{"game", "g1"}, {"gapp_id", "7"}}, {{"xbl-authz-actor-10", "xbox-SECRET"}}, kLoginOk}}, 0},
    {"Nintendo login", [](VySession *s, std::string &) { return s->loginNintendo("nin-SECRET", "Nick", "g1"); },
      {{"/login_nintendo.php", {{"game", "g1"}, {"nick", "Nick"}, {"lang", "en-US"}, {"gapp_id", "7"}},
        {{"authorization", "Bearer nin-SECRET"}}, ok("\"token\":\"tok-SECRET\",\"eshop_error\":2801,\"eshop_msg\":\"shop\"")}},
      0, "", false, 7, nullptr,
      [](VySession *s) {
        // The eshop_error and eshop_msg members are read back even though the operation returned
        // 0.
        EXPECT_EQ(s->getNintendoError(), 2801);
        EXPECT_EQ(str(s->getNintendoErrorText()), "shop");
      }},
    {"Epic login", [](VySession *s, std::string &) { return s->loginEpic("epic-SECRET", "g1"); },
      {{"/login_epic.php", {{"epic_token", "epic-SECRET"}, {"game", "g1"}, {"gapp_id", "7"}}, {}, kLoginOk}}, 0},
    {"Tencent login sends nothing", [](VySession *s, std::string &) { return s->loginTencent(); }, {}, 0xffff},
    {"two-step code request",
      [](VySession *s, std::string &r) {
        // str releases the out string; the numeric Message 42 comes back as the text "42".
        IVyplex2String *out = nullptr;
        const uint32_t c = s->requestTwoStepCode(&out);
        r = str(out);
        return c;
      },
      {{"/api/auth/requestTwoStep", {{"requestId", "r1"}, {"userId", "u1"}}, {}, "{\"Message\":42}"}}, 0, "42", false, 7,
      [](VySession *s) { s->setTwoStepData("r1", "u1", false, false, false); }},
    {"two-step code request without a pending login",
      [](VySession *s, std::string &) { return s->requestTwoStepCodeAsync(nullptr); }, {}, 0xffff},
    {"Xbox link", [](VySession *s, std::string &) { return s->linkXbox("u", "xbox-SECRET", "g1"); },
      {{"/live_link.php", {{"game", "g1"}, {"login", "u"}}, {{"xbl-authz-actor-10", "xbox-SECRET"}},
        "{\"status\":\"ALREADY\"}"}},
      6},
    {"basic user info",
      [](VySession *s, std::string &r) {
        // No endpoint is listed, so this info must come from the seeded login alone: nick "Nick"
        // and user id 123.
        IVyplex2UserInfo *info = nullptr;
        const uint32_t c = s->getBasicUserInfo(&info);
        if (info)
        {
          r = std::string(info->getNick()) + " " + std::to_string(info->getUserId());
          info->release();
        }
        return c;
      },
      {}, 0, "Nick 123", true},
    {"purchase count matches the item ignoring case only",
      [](VySession *s, std::string &r) {
        // Starts at -1 so an untouched count would show. The answer key ABC matches abc when case
        // is ignored, abcd does not, and its string value "5" comes back as 5.
        int32_t n = -1;
        const uint32_t c = s->getPurchaseCount("abc", &n);
        r = std::to_string(n);
        return c;
      },
      {{"/check_purchase.php", {{"token", "tok-SECRET-P"}, {"guid", "abc"}}, {},
        ok("\"items\":{\"ABC\":\"5\",\"abcd\":9}")}},
      0, "5", true},
    {"purchase counts of several items",
      [](VySession *s, std::string &r) {
        // The ids b, a, b are sent as guids[0]=a and guids[1]=b, sorted with the duplicate
        // dropped; the result "12" is the count of a followed by the count of b.
        const char *ids[] = {"b", "a", "b"};
        IVyplex2ItemPurchases *out = nullptr;
        const uint32_t c = s->getPurchaseCounts(ids, 3, &out);
        if (out)
        {
          r = std::to_string(out->getCount("a")) + std::to_string(out->getCount("b"));
          out->release();
        }
        return c;
      },
      {{"/check_purchase.php", {{"token", "tok-SECRET-P"}, {"guids[0]", "a"}, {"guids[1]", "b"}}, {},
        ok("\"items\":{\"a\":1,\"b\":2}")}},
      0, "12", true},
    {"purchase with one payment method", [](VySession *s, std::string &) { return s->purchase("g1", 32); },
      {{"/item_purchase.php", {{"token", "tok-SECRET-P"}, {"guid", "g1"}, {"pay", "hrv"}}, {}, "{\"status\":\"NOMONEY\"}"}},
      10, "", true},
    {"purchase with two payment methods sends none", [](VySession *s, std::string &) { return s->purchase("g1", 3); },
      {{"/item_purchase.php", {{"token", "tok-SECRET-P"}, {"guid", "g1"}}, {}, ok("")}}, 0, "", true},
    {"token renewal", [](VySession *s, std::string &) { return s->renewToken(); },
      {{"/login_token.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"token\":\"new-SECRET\",\"token_exp\":60")}}, 0, "",
      true, 7, nullptr,
      [](VySession *s) {
        // Both the new token and the new lifetime 60 replace the seeded values.
        EXPECT_EQ(str(s->getToken()), "new-SECRET");
        EXPECT_EQ(s->getTokenLifetime(), 60);
      }},
    {"token renewal without a token keeps the old one", [](VySession *s, std::string &) { return s->renewToken(); },
      {{"/login_token.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"token_exp\":60")}}, 0xffff, "", true, 7, nullptr,
      [](VySession *s) {
        // An answer without a token yields 0xffff and leaves both the seeded token and the
        // lifetime 100 in place, even though the answer carried token_exp 60.
        EXPECT_EQ(str(s->getToken()), "tok-SECRET-P");
        EXPECT_EQ(s->getTokenLifetime(), 100);
      }},
    {"item info",
      [](VySession *s, std::string &r) {
        // The answer lists z before a, yet the expected result is the item keyed "a".
        IVyplex2ItemInfo *out = nullptr;
        const uint32_t c = s->getItemInfo("g1", &out);
        if (out)
        {
          r = std::string(out->getId()) + " " + out->getTitle();
          out->release();
        }
        return c;
      },
      {{"/item_info.php", {{"guid", "g1"}, {"token", "tok-SECRET-P"}}, {},
        ok("\"items\":{\"z\":{\"title\":\"Z\"},\"a\":{\"title\":\"A\"}}")}},
      0, "a A", true},
    {"item info without a login sends no token",
      [](VySession *s, std::string &) {
        // Without a login the request carries no token field at all, and an empty items object
        // yields 0xffff.
        IVyplex2ItemInfo *out = nullptr;
        return s->getItemInfo("g1", &out);
      },
      {{"/item_info.php", {{"guid", "g1"}}, {}, ok("\"items\":{}")}}, 0xffff},
    {"info of several items",
      [](VySession *s, std::string &r) {
        // Here the expected fields include token with an empty value although no login was seeded,
        // unlike getItemInfo, which omits the field; the ids are again sent sorted.
        const char *ids[] = {"b", "a"};
        IVyplex2ItemsInfo *out = nullptr;
        const uint32_t c = s->getItemsInfo(ids, 2, &out);
        if (out)
        {
          r = std::to_string(out->size());
          out->release();
        }
        return c;
      },
      {{"/item_info.php", {{"token", ""}, {"guids[0]", "a"}, {"guids[1]", "b"}}, {},
        ok("\"items\":{\"a\":{\"title\":\"A\"},\"b\":{\"title\":\"B\"}}")}},
      0, "2"},
    {"tags of the user",
      [](VySession *s, std::string &r) {
        // Eleven tags in mixed order are expected as tags[0..10] in string order, so t10 and t11
        // come right after t1. The count 3 then comes from splitting the answer's "x,y,z" into the
        // user info's tags.
        const char *tags[] = {"t2", "t10", "t1", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t11"};
        const uint32_t c = s->tagUserList(tags, 11);
        IVyplex2UserInfo *info = nullptr;
        s->getBasicUserInfo(&info);
        IVyplex2Strings *list = info->getTags();
        r = std::to_string(list->size());
        list->release();
        info->release();
        return c;
      },
      {{"/tag.php", {{"token", "tok-SECRET-P"}, {"tags[0]", "t1"}, {"tags[1]", "t10"}, {"tags[2]", "t11"},
        {"tags[3]", "t2"}, {"tags[4]", "t3"}, {"tags[5]", "t4"}, {"tags[6]", "t5"}, {"tags[7]", "t6"},
        {"tags[8]", "t7"}, {"tags[9]", "t8"}, {"tags[10]", "t9"}}, {}, ok("\"tags\":\"x,y,z\"")}},
      0, "3", true},
    {"Tencent gold purchase", [](VySession *s, std::string &) { return s->tencentBuyGold(100); },
      {{"/purchase_gold.php", {{"token", "tok-SECRET-P"}, {"gold", "100"}}, {}, ok("")}}, 0, "", true},
    {"Tencent payment configuration, then from the cache",
      [](VySession *s, std::string &r) {
        // Only one payment_conf request is expected, so the second call, returning 0 with the same
        // 1.5, must be answered from the cache.
        float v = 0, w = 0;
        const uint32_t c = s->tencentPaymentConf(&v);
        const uint32_t again = s->tencentPaymentConf(&w);
        r = std::to_string(v) + " " + std::to_string(again) + " " + std::to_string(w);
        return c;
      },
      {{"/payment_conf.php", {}, {}, ok("\"itc_ulvars\":1.5")}}, 0, "1.500000 0 1.500000"},
    {"Steam link token",
      [](VySession *s, std::string &r) {
        // Sends the seeded login token and the whole ticket, NUL and CR LF included.
        IVyplex2String *out = nullptr;
        const uint32_t c = s->getSteamLinkToken(kTicket.data(), uint32_t(kTicket.size()), 480, &out);
        r = str(out);
        return c;
      },
      {{"/steam_link.php", {{"token", "tok-SECRET-P"}, {"code", kTicket}, {"app_id", "480"}}, {},
        ok("\"token\":\"link-SECRET\"")}},
      0, "link-SECRET", true},
    {"short token",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        const uint32_t c = s->getStoken(&out);
        r = str(out);
        return c;
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}}, 0, "st-SECRET", true},
    {"short token answer without one",
      [](VySession *s, std::string &) {
        // An answer with an empty stoken counts as failure, 0xffff, although its status is OK.
        IVyplex2String *out = nullptr;
        return s->getStoken(&out);
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"\"")}}, 0xffff, "", true},
    {"single-sign-on short token",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        const uint32_t c = s->getSsoShortToken(&out);
        r = str(out);
        return c;
      },
      {{"/en/sso/getShortToken", {{"token", "tok-SECRET-P"}}, {}, ok("\"short_token\":\"sst-SECRET\"")}}, 0,
      "sst-SECRET", true},
    {"logged URL on a service host",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        // The target's host, localhost, is kept in the logged URL, and the target is encoded whole
        // with its space, query and ampersand.
        const uint32_t c = s->getLoggedUrl("https://localhost/shop page?x=1&y=2", &out, nullptr);
        r = str(out);
        return c;
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}}, 0,
      loggedUrl("localhost", "st-SECRET", "https://localhost/shop page?x=1&y=2"), true},
    {"logged URL for a foreign target keeps the web site",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        // A target on a host that is not a service host yields a logged URL on the default
        // web-site host, which makeSession left at its default.
        const uint32_t c = s->getLoggedUrl("https://evil.example/p", &out, nullptr);
        r = str(out);
        return c;
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}}, 0,
      loggedUrl("www.velkrin.com", "st-SECRET", "https://evil.example/p"), true},
    {"logged URL with a foreign host override keeps the web site",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        // A host argument that is not a service host is likewise replaced by the default web-site
        // host.
        const uint32_t c = s->getLoggedUrl("/p", &out, "evil.example");
        r = str(out);
        return c;
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}}, 0,
      loggedUrl("www.velkrin.com", "st-SECRET", "/p"), true},
    {"logged URL with a listed host",
      [](VySession *s, std::string &r) {
        // The listed host is in mixed case; the lower-case host argument still matches it, and the
        // URL uses the argument's lower-case form.
        const char *hosts[] = {"Shop.Velkrin.Example"};
        s->setStrings(IVyplex2Session::ServiceHosts, hosts, 1);
        IVyplex2String *out = nullptr;
        const uint32_t c = s->getLoggedUrl("/p", &out, "shop.velkrin.example");
        r = str(out);
        return c;
      },
      {{"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}}, 0,
      loggedUrl("shop.velkrin.example", "st-SECRET", "/p"), true},
    {"single-sign-on logged URL encodes the service",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        // The service value's ampersand, underscore and equals sign are percent-encoded with
        // lower-case hex, as is the return URL, and the third argument "ignored" does not show up
        // anywhere in the result.
        const uint32_t c = s->getSsoLoggedUrl("https://x/?a=b", &out, "ignored", "shop&return_url=evil");
        r = str(out);
        return c;
      },
      {{"/en/sso/getShortToken", {{"token", "tok-SECRET-P"}}, {}, ok("\"short_token\":\"sst\"")}}, 0,
      "https://sso.velkrin.com/sso/loginByShortToken?short_token=sst&service=shop%26return%5furl%3devil"
      "&return_url=https%3a%2f%2fx%2f%3fa%3db",
      true},
    {"single-sign-on logged URL for any service",
      [](VySession *s, std::string &r) {
        IVyplex2String *out = nullptr;
        // With the service "any" the URL has no service parameter, and the plain return URL "t"
        // needs no encoding.
        const uint32_t c = s->getSsoLoggedUrl("t", &out, nullptr, "any");
        r = str(out);
        return c;
      },
      {{"/en/sso/getShortToken", {{"token", "tok-SECRET-P"}}, {}, ok("\"short_token\":\"sst\"")}}, 0,
      "https://sso.velkrin.com/sso/loginByShortToken?short_token=sst&return_url=t", true},
    {"item page", [](VySession *s, std::string &) { return s->openItemPage("g1"); },
      {{"/item_info.php", {{"guid", "g1"}, {"token", "tok-SECRET-P"}}, {},
         ok("\"items\":{\"g1\":{\"url\":\"https://evil.example/item\"}}")},
        {"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, ok("\"stoken\":\"st-SECRET\"")}},
      0, "", true},
    {"item page whose short token is refused", [](VySession *s, std::string &) { return s->openItemPage("g1"); },
      {{"/item_info.php", {{"guid", "g1"}, {"token", "tok-SECRET-P"}}, {}, ok("\"items\":{\"g1\":{\"url\":\"u\"}}")},
        {"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, "{\"status\":\"EXPIRED\"}"}},
      9, "", true},
    {"item page whose short-token request fails", [](VySession *s, std::string &) { return s->openItemPage("g1"); },
      {{"/item_info.php", {{"guid", "g1"}, {"token", "tok-SECRET-P"}}, {}, ok("\"items\":{\"g1\":{\"url\":\"u\"}}")},
        {"/user_stoken.php", {{"token", "tok-SECRET-P"}}, {}, "", 500}},
      0xffff, "", true},
    {"item page without a login", [](VySession *s, std::string &) { return s->openItemPage("g1"); },
      {{"/item_info.php", {{"guid", "g1"}}, {}, ok("\"items\":{\"g1\":{\"url\":\"u\"}}")}}, 0},
    {"item page without a url", [](VySession *s, std::string &) { return s->openItemPage("g1"); },
      {{"/item_info.php", {{"guid", "g1"}, {"token", "tok-SECRET-P"}}, {}, ok("\"items\":{\"g1\":{}}")}}, 0xffff, "",
      true},
  };
}
} // namespace

TEST_F(AccountTest, EveryOperationSendsItsFieldsAndReadsItsAnswer)
{
  // Collects log lines for as long as it lives, which covers every case below.
  LogCapture log;
  // With the transfer's own messages too.
  http->setVerbose(true);
  // All cases share one fixture server; runCase clears its recorded requests at the start of each
  // case.
  for (const Case &c : cases())
    runCase(c);
  http->setVerbose(false);
  // A non-empty log shows the capture worked, so the scan below is not trivially passing.
  EXPECT_FALSE(log.lines().empty());
  // Every credential, token and ticket in the table carries the SECRET marker, so finding it in
  // any line means a secret was logged.
  for (const std::string &line : log.lines())
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

namespace
{
// Records one asynchronous result, releasing text objects.
class Result : public IVyplex2Cb
{
public:
  // Records the call under the lock and then sets done. Objects are released only for kinds 22 (as
  // a string) and 2 or 16 (as user info); objects of any other kind are left untouched.
  int onResult(int32_t kind_, void *, uint32_t result_, void *object) override
  {
    std::lock_guard<std::mutex> g(m);
    ++calls;
    kind = kind_;
    result = result_;
    hadObject = object != nullptr;
    if (object && kind_ == 22)
      static_cast<IVyplex2String *>(object)->release();
    if (object && (kind_ == 2 || kind_ == 16))
      static_cast<IVyplex2UserInfo *>(object)->release();
    done.set();
    return 0;
  }
  std::mutex m;
  int calls = 0;
  int32_t kind = -1;
  uint32_t result = 0;
  bool hadObject = false;
  // Set on each callback; tests wait on it for callbacks that arrive on another thread.
  VyEvent done;
};
} // namespace

TEST(Multipart, NoPartCanHoldTheBoundary)
{
  // A value that holds the boundary would end its part and could add a part of its own.
  const std::string fake = "abc\r\n--XYZ\r\nContent-Disposition: form-data; name=\"admin\"\r\n\r\n1";
  // The nick value holds a CR LF, the dash pair and the boundary XYZ, followed by a fake part
  // header.
  VyHttp::Parts parts;
  parts["nick"].data.assign(fake.begin(), fake.end());
  // The code value holds the boundary text XYZ between NUL bytes.
  parts["code"].data = {0, 'X', 'Y', 'Z', 0};
  VyHttp::Bytes body;
  std::string boundary = "XYZ";
  // Given a boundary that occurs in the data, buildMultipart replaces it, returning the new one
  // through the same argument.
  VyHttp::HttpReq::buildMultipart(parts, body, boundary);
  EXPECT_NE(boundary, "XYZ");
  // Parsing with the returned boundary must give back exactly the two values, showing that the
  // nick never closed its part or added a new one.
  const Map got = requestfields::multipart(std::string(body.begin(), body.end()), boundary);
  EXPECT_EQ(got, (Map{{"code", std::string("\0XYZ\0", 5)}, {"nick", fake}}));

  // A boundary that occurs nowhere is kept.
  boundary = "QQQ";
  // The body is rebuilt from the same parts; since QQQ occurs in no value, the given boundary is
  // kept.
  VyHttp::HttpReq::buildMultipart(parts, body, boundary);
  EXPECT_EQ(boundary, "QQQ");
}

TEST_F(AccountTest, FailedRequestsRepeatOnlyWhereTheLoginAllowsIt)
{
  // The Steam login repeats at the fail-back address, again as multipart with the same
  // parts; the payment configuration repeats as a form post without fields; the Xbox and
  // short-token logins never repeat.
  const Map steam{{"token", ""}, {"code", "t"}, {"app_id", "1"}, {"lang", "en"}, {"nick", "n"}, {"gapp_id", "7"}};
  // The Steam and payment cases expect two 503 requests each, the Xbox and short-token cases only
  // one; all four end in 0xffff.
  const Case repeats[] = {
    {"Steam", [](VySession *s, std::string &) { return s->loginSteam(false, "t", 1, 1, "n", "en", 0); },
      {{"/login_steam.php", steam, {}, "", 503}, {"/login_steam.php", steam, {}, "", 503}}, 0xffff},
    {"payment configuration", [](VySession *s, std::string &) {
       float v;
       return s->tencentPaymentConf(&v);
     },
      {{"/payment_conf.php", {}, {}, "", 503}, {"/payment_conf.php", {}, {}, "", 503}}, 0xffff},
    {"Xbox", [](VySession *s, std::string &) { return s->loginXbox("xbox-SECRET", "g"); },
      {{"/login_live.php", {{"game", "g"}, {"gapp_id", "7"}}, {}, "", 503}}, 0xffff},
    {"short token", [](VySession *s, std::string &) { return s->loginStoken("st-SECRET"); },
      {{"/login_stoken.php", {{"stoken", "st-SECRET"}}, {}, "", 503}}, 0xffff},
  };
  for (const Case &c : repeats)
    runCase(c);
  const auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].localAddress, "127.0.0.1");
}

TEST_F(AccountTest, ArgumentsAndLoginAreCheckedBeforeAnything)
{
  // Never logged in, so every operation that needs a login should stop before sending.
  VySession *s = makeSession(7);
  IVyplex2String *text = nullptr;
  // Used with count 0 and with count 2, where the second entry is empty.
  const char *empty[] = {"a", ""};
  int32_t n;
  IVyplex2ItemPurchases *purchases = nullptr;
  // The calls run in order while the array is built, all before any expectation is checked.
  const std::pair<const char *, uint32_t> refused[] = {
    {"empty password", s->login("u", "", true, nullptr)},
    {"Steam ticket of length 0", s->loginSteam(false, "t", 0, 1, "n", "en", 0)},
    {"Steam link without a login", s->getSteamLinkToken("t", 1, 1, &text)},
    {"Steam link without out", s->getSteamLinkToken("t", 1, 1, nullptr)},
    {"two-step code without out", s->requestTwoStepCode(nullptr)},
    {"tags, count 0", s->tagUserList(empty, 0)},
    {"tags with an empty one", s->tagUserList(empty, 2)},
    {"gold 0", s->tencentBuyGold(0)},
    {"purchase count without a login", s->getPurchaseCount("a", &n)},
    {"purchase counts with an empty id", s->getPurchaseCounts(empty, 2, &purchases)},
    {"short token without a login", s->getStoken(&text)},
    {"logged URL without a target", s->getLoggedUrl("", &text, nullptr)},
    {"renewal without a login", s->renewToken()},
    {"Epic without a token", s->loginEpic("", "g")},
  };
  // Paired with the rows above: the rows refused for a missing login expect 4, the others 2. The
  // Steam-link row without out and the purchase-counts row expect 2 although no login exists, so
  // their argument checks come first.
  const uint32_t expected[] = {2, 2, 4, 2, 2, 2, 2, 2, 4, 2, 4, 2, 4, 2};
  for (size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(refused[i].second, expected[i]) << refused[i].first;
  // None of the refused calls may have reached the server.
  EXPECT_TRUE(server->requests().empty());
  s->release();
}

TEST_F(AccountTest, AsynchronousResultsCarryTheirKind)
{
  HttpResponse answer;
  answer.body = kLoginOk;
  // Canned answers serve any request to their path, with no field check.
  server->canned("/login_stoken.php", answer);
  answer.body = ok("\"stoken\":\"st-SECRET\"");
  server->canned("/user_stoken.php", answer);
  VySession *s = makeSession(7);

  // The short-token login reports 41, the short-token request 22.
  Result login;
  VyAsyncCall call{&login};
  // 0 here means the call was accepted; the outcome arrives later through the callback.
  ASSERT_EQ(s->loginStokenAsync("st-SECRET", &call), 0u);
  ASSERT_TRUE(login.done.wait(kHang));
  EXPECT_EQ(login.kind, 41);
  EXPECT_EQ(login.result, 0u);

  Result stoken;
  VyAsyncCall call2{&stoken};
  ASSERT_EQ(s->getStokenAsync(&call2), 0u);
  ASSERT_TRUE(stoken.done.wait(kHang));
  EXPECT_EQ(stoken.kind, 22);
  EXPECT_TRUE(stoken.hadObject);

  // Basic user info completes before the call returns, on the caller's thread.
  Result info;
  VyAsyncCall call3{&info};
  // No wait is needed: calls is already 1 when the call returns.
  ASSERT_EQ(s->getBasicUserInfoAsync(&call3), 0u);
  EXPECT_EQ(info.calls, 1);
  EXPECT_EQ(info.kind, 2);

  // The Tencent login reports 0xffff through the callback and returns it.
  Result tencent;
  VyAsyncCall call4{&tencent};
  // The callback's result and the return value agree; with no call object the method still returns
  // 0xffff.
  EXPECT_EQ(s->loginTencentAsync(&call4), 0xffffu);
  EXPECT_EQ(tencent.calls, 1);
  EXPECT_EQ(tencent.kind, 25);
  EXPECT_EQ(tencent.result, 0xffffu);
  EXPECT_EQ(s->loginTencentAsync(nullptr), 0xffffu);
  s->release();
}

namespace
{
// An action whose first answer starts a second request and holds its thread in the
// action until that second request has finished completely.
class ChainedAction : public VySession::AsyncHttpAction
{
public:
  // Keeps references to the test's events, so both must outlive the action.
  ChainedAction(VySession *s, std::string second_, VyEvent &secondFinished_, VyEvent &firstLeft_) :
    AsyncHttpAction(s, 0, 0, nullptr), second(std::move(second_)), secondFinished(secondFinished_),
    firstLeft(firstLeft_)
  {
  }
  // The first answer issues the second request through this same action and blocks until that
  // request's onFinish has run. Only then does it sample the action's event, which must still be
  // unset because this thread has not left the action.
  void onData(const std::string &url, const std::vector<uint8_t> &) override
  {
    if (url == second)
    {
      complete(0, nullptr);
      return;
    }
    issue(VyHttp::instance()->newRequest(second, VyHttp::POST, {}, {}, this));
    secondFinished.wait(kHang);
    // The first request's thread is still here: the action must not count as finished.
    eventSetTooEarly = event.isSet();
  }
  // The base onFinish runs before the event is set, so a waiter woken by firstLeft or
  // secondFinished sees the base's work done.
  void onFinish(const std::string &url) override
  {
    const bool first = url != second;
    AsyncHttpAction::onFinish(url);
    (first ? firstLeft : secondFinished).set();
  }
  // The full fixture URL, compared with the URL each callback receives to tell the two requests
  // apart.
  std::string second;
  VyEvent &secondFinished;
  VyEvent &firstLeft;
  std::atomic<bool> eventSetTooEarly{false};
};
} // namespace

// Two requests run through one action, with the second ending first while the first thread is
// still inside it.
TEST_F(AccountTest, AnActionOutlivesEveryRequestItStarted)
{
  // A request started from another request's answer (the item page's short token, a
  // fail-back repeat) may end first; the action is finished only when both threads have
  // left it, since the session destroys it as soon as it is.
  HttpResponse answer;
  answer.body = ok("");
  server->canned("/first", answer);
  server->canned("/second", answer);
  VySession *s = makeSession(7);
  VyEvent secondFinished, firstLeft;
  auto *action = new ChainedAction(s, server->url("/second"), secondFinished, firstLeft);
  // Cleared before issuing, so the later wait sees only this action's completion.
  action->event.reset();
  ASSERT_TRUE(action->issue(VyHttp::instance()->newRequest(server->url("/first"), VyHttp::POST, {}, {}, action)));
  // The action counts as finished, which per the test's claim must not happen while the first
  // thread is still in onData.
  ASSERT_TRUE(action->event.wait(kHang));
  // Waiting for the first request's onFinish too, so the checks below read settled values.
  ASSERT_TRUE(firstLeft.wait(kHang));
  EXPECT_FALSE(action->eventSetTooEarly);
  EXPECT_EQ(action->result, 0u);
  // Deleted only after both waits, the test's own new being matched here.
  delete action;
  s->release();
}
