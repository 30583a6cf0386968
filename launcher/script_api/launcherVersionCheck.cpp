#include "launcher/script_api/launcherVersionCheck.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"

#include <arpa/inet.h>
#include <cstdint>
#include <vector>

std::string update_service_failback_address = "198.51.100.11";

namespace
{
// The numbers of a dotted version: one per part that holds a decimal digit.
std::vector<uint64_t> version_numbers(const char *text)
{
  std::vector<uint64_t> out;
  if (!text)
    return out;
  const char *p = text;
  while (*p)
  {
    const char *end = p;
    while (*end && *end != '.')
      ++end;
    const char *d = p;
    while (d < end && (*d < '0' || *d > '9'))
      ++d;
    if (d < end)
    {
      uint64_t n = 0;
      for (; d < end && *d >= '0' && *d <= '9'; ++d)
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(*d - '0');
      out.push_back(n);
    }
    p = *end ? end + 1 : end;
  }
  return out;
}

std::string body_text(const std::vector<uint8_t> &body)
{
  return vy_trim_bytes(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
}
} // namespace

int compareStrVersion(const char *a, const char *b)
{
  const std::vector<uint64_t> x = version_numbers(a), y = version_numbers(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (x[i] != y[i])
      return x[i] < y[i] ? -1 : 1;
  if (x.size() == y.size())
    return 0;
  return x.size() < y.size() ? -1 : 1;
}

// --- VypmasterFailbackCb --------------------------------------------------------------

VypmasterFailbackCb::VypmasterFailbackCb(std::string url_, VyHttp::Fields fields_, std::string failbackAddress) :
  url(std::move(url_)), fields(std::move(fields_)), failbackAddress_(std::move(failbackAddress))
{
}

bool VypmasterFailbackCb::launch(VyHttp::Handle request)
{
  running_.fetch_add(1);
  // A request whose thread cannot start reports onError 2 and onFinish here.
  return VyHttp::instance()->startRequest(request);
}

bool VypmasterFailbackCb::start()
{
  // The update service's answers steer what the launcher downloads and runs: they are taken
  // only over verified TLS.
  if (url.compare(0, 8, "https://") != 0)
  {
    vy_log("Refused %s: the update service is asked over https only", url.c_str());
    onFailed(url, 1);
    delete this;
    return false;
  }
  VyHttp *http = VyHttp::instance();
  // The object may be gone once the request runs: nothing of it is read after the launch.
  return launch(http->newRequest(url, VyHttp::GET, fields, {}, this));
}

void VypmasterFailbackCb::startFailback(const std::string &failedUrl)
{
  vy_log("Couldn't work with %s, doing failback call", failedUrl.c_str());
  failbackActive_ = true;
  VyHttp *http = VyHttp::instance();
  if (!vy_is_ip_address(failbackAddress_))
  {
    std::string target = url;
    vy_url_replace_host(target, failbackAddress_);
    launch(http->newRequest(target, VyHttp::GET, fields, {}, this));
    return;
  }
  // The same URL, so that the certificate is checked against the service's name, with the
  // connection sent to the fail-back address.
  VyHttp::Handle request = http->newRequest(url, VyHttp::GET, fields, {}, this);
  const std::string address = failbackAddress_.find(':') != std::string::npos ? "[" + failbackAddress_ + "]" : failbackAddress_;
  http->pinAddress(request, vy_url_host(url) + ":" + std::to_string(vy_http_url_port(url)) + ":" + address);
  launch(request);
}

bool VypmasterFailbackCb::onStart(const std::string &startUrl)
{
  if (!script_shutdown_event.isSet())
    return true;
  // Skipped at its start: the request ends as stopped (42), so a waiting caller is answered.
  failbackActive_ = false;
  onFailed(startUrl, 42);
  return false;
}

void VypmasterFailbackCb::onData(const std::string &dataUrl, const std::vector<uint8_t> &data)
{
  if (acceptAnswer(data))
  {
    failbackActive_ = false;
    applyAnswer(data);
    return;
  }
  if (!failbackActive_)
  {
    startFailback(dataUrl);
    return;
  }
  failbackActive_ = false;
  onFailed(dataUrl, 0);
}

void VypmasterFailbackCb::onError(const std::string &errorUrl, int code)
{
  if (code == 42 || failbackActive_ || script_shutdown_event.isSet())
  {
    failbackActive_ = false;
    onFailed(errorUrl, code);
    return;
  }
  startFailback(errorUrl);
}

void VypmasterFailbackCb::onFinish(const std::string &)
{
  if (running_.fetch_sub(1) == 1)
    delete this;
}

// --- the launcher version check ---------------------------------------------------------

namespace launcher_version_check
{
// Asks "/launcher/version.php"; only a newer version counts as an update, and an answer
// without a version number is a failed check.
class VersionCb final : public VypmasterFailbackCb
{
public:
  VersionCb(std::string url_, VyHttp::Fields fields_, std::string failback, std::shared_ptr<IScriptCall> receiver,
    std::string running) :
    VypmasterFailbackCb(std::move(url_), std::move(fields_), std::move(failback)),
    receiver_(std::move(receiver)), running_(std::move(running))
  {
  }

protected:
  bool acceptAnswer(const std::vector<uint8_t> &body) override
  {
    const std::string version = body_text(body);
    return !version_numbers(version.c_str()).empty();
  }
  void applyAnswer(const std::vector<uint8_t> &body) override
  {
    const std::string version = body_text(body);
    deliver(true, compareStrVersion(version.c_str(), running_.c_str()) > 0 ? 1 : 0);
  }
  void onFailed(const std::string &, int) override { deliver(false, 0); }

private:
  void deliver(bool ok, int value)
  {
    // One result per check, whichever attempt has it.
    if (std::shared_ptr<IScriptCall> r = std::move(receiver_))
      r->deliver(ok, value);
  }
  std::shared_ptr<IScriptCall> receiver_;
  const std::string running_;
};
} // namespace launcher_version_check

int check_launcher_update(std::shared_ptr<IScriptCall> receiver)
{
  const LauncherState &state = launcher_state();
  VyHttp::Fields fields{{"app_id", state.launcherId}, {"ver", state.launcherVersion}};
  std::shared_ptr<SyncScriptCall> sync;
  if (!receiver)
    receiver = sync = std::make_shared<SyncScriptCall>();
  auto *cb = new launcher_version_check::VersionCb(update_service_base_address + "/launcher/version.php",
    std::move(fields), update_service_failback_address, std::move(receiver), state.launcherVersion);
  cb->start();
  if (!sync)
    return 0;
  if (!sync->wait(SYNC_SCRIPT_CALL_WAIT_MS))
    return 2;
  return sync->result();
}

namespace checkLauncherUpdates_
{
// Hands the check's result to the script closure through the callback queue.
class VersionCb final : public IScriptCall
{
public:
  explicit VersionCb(PivonObject *closure) : closure_(closure) {}
  ~VersionCb() override { free_script_object(closure_); }
  void deliver(bool ok, int value) override
  {
    if (script_shutdown_event.isSet())
      return;
    if (!ok)
    {
      post_script_callback(new ScriptCbOwnerNull(closure_));
      return;
    }
    const bool newer = value != 0;
    if (newer && launcher_state().justUpdate)
      launcher_state().exitCode = 1;
    post_script_callback(new ScriptCbOwnerBool(closure_, newer));
  }

private:
  PivonObject *closure_;
};
} // namespace checkLauncherUpdates_

void checkLauncherUpdates(PivonObject closure)
{
  if (closure.isNullValue())
    return;
  check_launcher_update(std::make_shared<checkLauncherUpdates_::VersionCb>(new PivonObject(closure)));
}
