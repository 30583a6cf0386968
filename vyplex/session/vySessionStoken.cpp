// Short tokens and logged-in page URLs: the short token is only ever sent to the
// maker's own hosts; a caller's target URL travels only as the return parameter.
#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/vySessionAccountActions.h"
#include "vyplex/session/vySessionResults.h"

namespace
{
// The status code of a JSON answer and, with code 0, the member as text; an empty
// member turns code 0 into 0xffff.
uint32_t read_member(const std::vector<uint8_t> &data, const char *member, std::string &value)
{
  value.clear();
  VyJson json;
  if (!json.parse(data))
    return VY_RESULT_FAILED;
  const uint32_t code = vy_session_status_word_code(json.root["status"].toString());
  if (code != 0)
    return code;
  value = json.root[member].toString();
  return value.empty() ? uint32_t(VY_RESULT_FAILED) : 0u;
}

template <class A>
bool launch(A *action, const std::string &url, const VyHttp::Fields &fields)
{
  if (!action->issue(VyHttp::instance()->newRequest(url, VyHttp::POST, fields, {}, action)))
  {
    action->event.set();
    return false;
  }
  return true;
}
} // namespace

std::string vy_logged_url(const std::string &site, const std::string &shortToken, const std::string &target,
  const std::string &host)
{
  std::string base = site;
  if (!host.empty())
    vy_url_replace_host(base, host);
  vy_url_append(base, "/vyplex/token_login.php?stoken=" + vy_url_encode(shortToken) + "&ret=" + vy_url_encode(target));
  return base;
}

std::string vy_sso_logged_url(const std::string &ssoAddress, const std::string &shortToken,
  const std::string &target, const std::string &service)
{
  std::string query = "/loginByShortToken?short_token=" + vy_url_encode(shortToken);
  // The service is encoded like every other parameter, so that it cannot add any.
  if (!service.empty() && service != "any")
    query += "&service=" + vy_url_encode(service);
  query += "&return_url=" + vy_url_encode(target);
  std::string url = ssoAddress;
  vy_url_append(url, query);
  return url;
}

// --- short tokens -----------------------------------------------------------------------

bool VySession::GetStokenAction::start(const std::string &token)
{
  event.reset();
  return launch(this, session->url(ShortTokenUrl), {{"token", token}});
}

void VySession::GetStokenAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  std::string value;
  const uint32_t code = read_member(data, "stoken", value);
  complete(code, code == 0 ? static_cast<IVyplex2String *>(new VySessionString(value)) : nullptr);
}

bool VySession::SsoGetShortTokenAction::start(const std::string &token)
{
  event.reset();
  return launch(this, session->url(SsoShortTokenUrl), {{"token", token}});
}

void VySession::SsoGetShortTokenAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  std::string value;
  const uint32_t code = read_member(data, "short_token", value);
  complete(code, code == 0 ? static_cast<IVyplex2String *>(new VySessionString(value)) : nullptr);
}

// --- logged-in URLs ---------------------------------------------------------------------

bool VySession::LoggedUrlAction::start(const std::string &token, const std::string &target_,
  const std::string &host_)
{
  event.reset();
  target = target_;
  host = host_;
  return launch(this, session->url(ShortTokenUrl), {{"token", token}});
}

void VySession::LoggedUrlAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  std::string value;
  const uint32_t code = read_member(data, "stoken", value);
  if (code != 0)
  {
    complete(code, nullptr);
    return;
  }
  // The page that receives the short token: the host override, else the target's host,
  // and only when it is one of the maker's hosts; otherwise the web site itself.
  std::string receiver;
  if (!host.empty())
    receiver = host;
  else if (!vy_url_scheme(target).empty())
    receiver = vy_url_host(target);
  if (!receiver.empty() && !session->isServiceHost(receiver))
  {
    vy_log("Logged URL: %s is not a service host, using the web site", receiver.c_str());
    receiver.clear();
  }
  complete(0, static_cast<IVyplex2String *>(
                new VySessionString(vy_logged_url(session->url(WebSiteAddress), value, target, receiver))));
}

bool VySession::SsoLoggedUrlAction::start(const std::string &token, const std::string &target_,
  const std::string &host_, const std::string &service_)
{
  event.reset();
  target = target_;
  host = host_;
  service = service_;
  return launch(this, session->url(SsoShortTokenUrl), {{"token", token}});
}

void VySession::SsoLoggedUrlAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  std::string value;
  const uint32_t code = read_member(data, "short_token", value);
  complete(code, code == 0 ? static_cast<IVyplex2String *>(
                               new VySessionString(vy_sso_logged_url(session->url(SsoAddress), value, target, service)))
                           : nullptr);
}

// --- item page --------------------------------------------------------------------------

bool VySession::OpenItemPageAction::start(const std::string &guid_, const std::string &token_)
{
  event.reset();
  phase = 0;
  guid = guid_;
  token = token_;
  VyHttp::Fields fields{{"guid", guid}};
  if (!token.empty())
    fields["token"] = token;
  return launch(this, session->url(ItemInfoUrl), fields);
}

void VySession::OpenItemPageAction::report(uint32_t code)
{
  phase = 2;
  complete(code, nullptr);
}

void VySession::OpenItemPageAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  if (phase == 0)
  {
    uint32_t code = VY_RESULT_FAILED;
    VyJson json;
    if (json.parse(data))
    {
      code = vy_session_status_word_code(json.root["status"].toString());
      if (code == 0)
      {
        itemUrl = json.root["items"][guid]["url"].toString();
        if (itemUrl.empty())
          code = VY_RESULT_FAILED;
      }
    }
    if (code != 0 || token.empty())
    {
      report(code);
      return;
    }
    phase = 1;
    // The short token goes to the short token service only; the item page's own host
    // never receives it.
    if (!issue(VyHttp::instance()->newRequest(session->url(ShortTokenUrl), VyHttp::POST, {{"token", token}}, {}, this)))
      report(VY_RESULT_FAILED);
    return;
  }
  if (phase == 1)
  {
    // A failed short-token request fails the item page.
    const uint32_t code = read_member(data, "stoken", stoken);
    report(code);
  }
}

void VySession::OpenItemPageAction::onError(const std::string &url, int code)
{
  if (phase == 2)
    return;
  AsyncHttpAction::onError(url, code);
  phase = 2;
}
