#include "vyplex/session/vySessionActions.h"

#include "vyplex/base/vyJson.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyUrl.h"

#include <arpa/inet.h>

namespace
{
// The request a thread is starting inside AsyncHttpAction::issue: when it cannot run, its
// callbacks come at once on this thread and are not the action's outcome.
thread_local const void *t_launching = nullptr;

struct LaunchScope
{
  explicit LaunchScope(const void *what) : saved(t_launching) { t_launching = what; }
  ~LaunchScope() { t_launching = saved; }
  const void *saved;
};

bool swallowed(const void *what) { return t_launching && t_launching == what; }

const struct
{
  const char *word;
  uint32_t code;
} kStatusTable[] = {
  {"OK", 0},
  {"ERROR", 0xffff},
  {"LOGINERROR", 3},
  {"EXPIRED", 9},
  {"NOMONEY", 10},
  {"NOITEM", 5},
  {"FROZEN", 11},
  {"NOTOWNER", 13},
  {"ERASED", 14},
  {"PSNUNKNOWN", 15},
  {"PSN_RESTRICTED", 16},
  {"NOEULA", 17},
  {"2STEP", 18},
  {"BADPAYMENT", 19},
  {"2STEPERROR", 22},
  {"ALREADY", 6},
  {"PAYLIMIT", 28},
  {"NOTFOUND", 7},
  {"BADDOMAIN", 29},
  {"WRONGEMAIL", 30},
  {"LOGININUSE", 6},
  {"DOIINCOMPLETE", 31},
  {"NEED_2STEP", 32},
};

const struct
{
  int error;
  uint32_t code;
} kTransferTable[] = {
  {60, 25}, {28, 23}, {35, 27}, {51, 27}, {77, 26}, {6, 24}, {78, 5},
};

} // namespace

uint32_t vy_session_status_word_code(const std::string &word)
{
  for (const auto &row : kStatusTable)
    if (word == row.word)
      return row.code;
  return VY_RESULT_FAILED;
}

uint32_t vy_session_status_code(const std::vector<uint8_t> &answer)
{
  VyJson json;
  if (!json.parse(answer))
    return VY_RESULT_FAILED;
  return vy_session_status_word_code(json.root["status"].toString());
}

uint32_t vy_session_transfer_code(int error)
{
  for (const auto &row : kTransferTable)
    if (row.error == error)
      return row.code;
  return VY_RESULT_FAILED;
}

// --- AsyncAction ------------------------------------------------------------------

VySession::AsyncAction::AsyncAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb) :
  session(s), slot(slot_), kind(kind_), callback(cb)
{
  // A new action counts as not active until it starts.
  event.set();
}

void VySession::AsyncAction::complete(uint32_t code, void *resultObject)
{
  result = code;
  object = resultObject;
  if (callback)
    callback->onResult(kind, this, code, resultObject);
}

// --- AsyncHttpAction --------------------------------------------------------------

void VySession::AsyncHttpAction::stop()
{
  stopped_ = true;
  VyHttp::Handle running;
  {
    VyMutexLock lock(requestLock_);
    running = request;
  }
  if (running)
    VyHttp::instance()->cancelRequest(running);
}

bool VySession::AsyncHttpAction::issue(VyHttp::Handle req)
{
  // Account and version answers are small: they get the session's own cap.
  if (req)
    req->maxAnswerSize = VyHttp::instance()->settings().maxServiceAnswerSize;
  const VyHttp::HttpReq *previous;
  {
    VyMutexLock lock(requestLock_);
    previous = finisher_;
    request = req;
    finisher_ = req;
    // Counted before it starts: its finish may come before startRequest returns.
    ++pending_;
  }
  bool started;
  {
    LaunchScope scope(req);
    started = VyHttp::instance()->startRequest(req);
  }
  if (!started)
  {
    VyMutexLock lock(requestLock_);
    request = nullptr;
    finisher_ = previous;
    --pending_;
    return false;
  }
  // A stop that came while the request was being made reaches it too.
  if (stopped_)
    VyHttp::instance()->cancelRequest(req);
  return true;
}

bool VySession::AsyncHttpAction::onStart(const std::string &) { return true; }

void VySession::AsyncHttpAction::onData(const std::string &, const std::vector<uint8_t> &data)
{
  complete(vy_session_status_code(data), nullptr);
}

void VySession::AsyncHttpAction::onError(const std::string &, int code)
{
  if (swallowed(VyHttp::currentRequest()))
    return;
  complete(vy_session_transfer_code(code), nullptr);
}

void VySession::AsyncHttpAction::onFinish(const std::string &)
{
  const VyHttp::HttpReq *by = VyHttp::currentRequest();
  if (swallowed(by))
    return;
  {
    VyMutexLock lock(requestLock_);
    // Only the request whose answer completed the action finishes it: a first request
    // whose error or answer started another request ends silently. Whichever of them
    // leaves its callbacks last sets the event, so that no request thread still runs
    // in the action when the session destroys it.
    if (pending_ > 0)
      --pending_;
    if (by == finisher_)
    {
      request = nullptr;
      finished_ = true;
    }
    if (!finished_ || pending_ > 0)
      return;
  }
  // From here on the session may destroy the action.
  event.set();
}

// --- FailbackAction ---------------------------------------------------------------

VySession::FailbackAction::FailbackAction(VySession *s, int32_t slot_, int32_t kind_, IVyplex2Cb *cb, bool use,
  bool update) :
  AsyncHttpAction(s, slot_, kind_, cb), useFailback(use), updateService(update)
{
}

std::string VySession::FailbackAction::failbackUrl(const std::string &p, const std::string &address)
{
  std::string url = address;
  vy_url_set_scheme(url, "https");
  vy_url_append(url, p);
  return url;
}

void VySession::FailbackAction::onData(const std::string &, const std::vector<uint8_t> &)
{
  failbackRunning = false;
}

void VySession::FailbackAction::onError(const std::string &url, int code)
{
  if (swallowed(VyHttp::currentRequest()))
    return;
  // A stop is final: whatever the transfer ended with, there is no repeat.
  if (code == 42 || stopped_)
  {
    failbackRunning = false;
    complete(VY_RESULT_FAILED, nullptr);
    return;
  }
  if (failbackRunning || !useFailback)
  {
    failbackRunning = false;
    complete(vy_session_transfer_code(code), nullptr);
    return;
  }
  vy_log("Couldn't work with %s, doing failback call", path.c_str());
  failbackRunning = true;
  const std::string address = updateService ? session->updateFailbackAddress() : session->failbackAddress();
  std::string target;
  std::string pin;
  if (vy_is_ip_address(address))
  {
    // The repeat keeps the service's host name, so that its certificate is checked as
    // before, and is sent to the fail-back address.
    const std::string base = firstUrl.empty() ? url : firstUrl;
    const size_t hostStart = base.find("://") == std::string::npos ? 0 : base.find("://") + 3;
    const size_t pathStart = base.find('/', hostStart);
    target = base.substr(0, pathStart) + path;
    const std::string host = vy_url_host(base);
    pin = host + ":" + std::to_string(vy_http_url_port(base)) + ":" +
          (address.find(':') != std::string::npos ? "[" + address + "]" : address);
  }
  else
    target = failbackUrl(path, address);
  VyHttp *http = VyHttp::instance();
  VyHttp::Handle req = !parts.empty() ? http->newRequest(target, parts, {}, this)
                                      : http->newRequest(target, usePost ? VyHttp::POST : VyHttp::GET, fields, {}, this);
  if (!pin.empty())
    http->pinAddress(req, pin);
  if (!issue(req))
  {
    failbackRunning = false;
    complete(VY_RESULT_FAILED, nullptr);
  }
}
