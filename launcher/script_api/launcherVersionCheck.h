// The launcher's own requests to the update service and the functions around them: the
// dotted-version comparison, the base of requests repeated once against the service's
// fail-back address, and the launcher version check with its script function.
#pragma once

#include "launcher/script_api/scriptCall.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "vyplex/session/vyHttp.h"

#include <atomic>
#include <memory>
#include <string>

// The fail-back address of the update service (a setting; the same value as the account
// session's default update-service fail-back address). Main thread only.
extern std::string update_service_failback_address;

// -1, 0 or 1: the numbers of the two dotted versions compared in order, a longer list larger on
// an equal prefix. Each part between dots gives its first run of decimal digits; a part without
// one gives nothing.
int compareStrVersion(const char *a, const char *b);

// A query GET to the update service that is repeated once against the fail-back address when
// the first answer is unusable or the transfer fails (but not when it was stopped). The repeat
// keeps the service's host name in the URL, so the certificate is checked against it as
// before, and sends the connection to the fail-back address. Owns itself: it deletes itself
// after the last attempt has finished.
class VypmasterFailbackCb : public IHttpCallback
{
public:
  VypmasterFailbackCb(std::string url, VyHttp::Fields fields, std::string failbackAddress);
  // Starts the first request; false (and the object is gone, its onFailed called) when it
  // could not be made or the URL is not https.
  bool start();

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;

protected:
  virtual ~VypmasterFailbackCb() = default;
  // The request ended without an accepted answer (after the fail-back, or stopped).
  virtual void onFailed(const std::string &url, int code) = 0;
  virtual bool acceptAnswer(const std::vector<uint8_t> &body) = 0;
  virtual void applyAnswer(const std::vector<uint8_t> &body) = 0;

  const std::string url;
  const VyHttp::Fields fields;

private:
  void startFailback(const std::string &url);
  bool launch(VyHttp::Handle request);

  const std::string failbackAddress_;
  std::atomic<bool> failbackActive_{false};
  // Attempts started and not yet finished; the last finish deletes the object.
  std::atomic<int> running_{0};
};

// Starts the launcher version check. With a receiver: returns 0 and the receiver later gets
// (true, 1 when the service's version is newer than the running one, else 0), or (false, 0)
// when the check failed (no answer, or an answer that holds no version). Without one: waits
// and returns 0 (not newer), 1 (newer) or 2 (failed).
int check_launcher_update(std::shared_ptr<IScriptCall> receiver);

// checkLauncherUpdates(closure): closure(true) when a newer launcher exists, closure(false)
// when not, closure(null) when the check failed. Main thread.
void checkLauncherUpdates(PivonObject closure);
