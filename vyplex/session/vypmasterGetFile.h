// VypmasterGetFile: fetches one file through the update service. It asks the service
// which file to take (an MD5 digest and an address), downloads it, checks the digest and
// hands the verified bytes to the caller's receiver; a failed download asks again, naming
// the failed addresses, until the tries are used up, and an unreachable service is asked
// once more at the fail-back address.
//
// The receiver sees one onStart per request, exactly one outcome (onHeaders and onData,
// or onError) and then exactly one onFinish. After that onFinish the fetch deletes
// itself, once the last of its request threads has let go of it. When request() returns
// null, the fetch ended on the calling thread (no tries, no thread for its request): the
// receiver has had its outcome and finish, and the creator deletes the fetch. A non-null
// result is only for telling success from refusal: the fetch may be gone already.
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/session/vyHttp.h"

#include <atomic>
#include <pthread.h>
#include <cstdint>
#include <map>
#include <set>
#include <string>

class VypmasterGetFile : public IHttpCallback
{
public:
  explicit VypmasterGetFile(int tries);
  VypmasterGetFile(int tries, const std::string &failbackAddress);
  virtual ~VypmasterGetFile();

  VypmasterGetFile(const VypmasterGetFile &) = delete;
  VypmasterGetFile &operator=(const VypmasterGetFile &) = delete;

  // The question as GET with query fields (getFile) or as form POST (postFile).
  VyHttp::Handle getFile(const std::string &serviceUrl, const VyHttp::Fields &fields, IHttpCallback *receiver);
  VyHttp::Handle postFile(const std::string &serviceUrl, const VyHttp::Fields &fields, IHttpCallback *receiver);
  VyHttp::Handle request(const std::string &serviceUrl, const VyHttp::Fields &fields, IHttpCallback *receiver,
    bool usePost);
  // Stops the running request; the receiver gets 42 or 23 and its finish.
  void cancel();
  VyHttp::Handle downloadFile();
  VyHttp::Handle failback(const std::string &url);

  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;
  void onProgress(const std::string &url, int percent) override;
  bool onHeaders(const std::string &url, const std::map<std::string, std::string> &headers) override;

  virtual VyHttp::Handle nextTry();
  virtual void onServiceReply(const std::string &url, const std::vector<uint8_t> &data);

  // Total time-out of every file download, in seconds (0: none); read when a fetch
  // starts. The account session's download time-out setting writes it.
  static std::atomic<uint32_t> defaultDownloadTimeout;

  IHttpCallback *receiver = nullptr;
  VyHttp::Handle current = nullptr;
  bool usePost = true;
  uint32_t downloadTimeout = 0;
  std::string failbackAddress;
  std::string serviceUrl;
  VyHttp::Fields fields;
  std::map<std::string, std::string> fileHeaders;
  int32_t maxTries;
  int32_t tries = 0;
  bool downloading = false;
  bool done = false;
  bool failbackUsed = false;
  std::string fileUrl;
  std::string expectedMd5;
  std::set<std::string> ignored;
  VyEvent doneEvent;

protected:
  // Delivers the outcome's error to the receiver and marks the fetch done.
  void deliverError(const std::string &url, int code);
  // Marks the outcome delivered by the request now calling (or by request() itself).
  void markOutcome();
  // Registers and starts a request of this fetch; null when it could not run.
  VyHttp::Handle launch(VyHttp::Handle req);

private:
  // Releases one user of the fetch; true when the fetch must now delete itself.
  bool release();

  VyMutex mutex_;
  int outstanding_ = 0;           // started requests without their onFinish, plus request()
  std::set<const VyHttp::HttpReq *> mine_;
  const VyHttp::HttpReq *outcomeBy_ = nullptr;
  bool outcome_ = false;
  bool finishSent_ = false;
  bool creatorOwns_ = false;
  pthread_t outcomeThread_{};
};

// Reads an update-service answer: 78 for "NOITEM", else the first two lines (line feeds
// separate them; surrounding blanks and CRs are trimmed) replace md5 and url when there are
// two, and the result is 0 when they are usable (32-character digest, address longer than
// 4 characters starting with "http"), 94 otherwise.
int vypmaster_parse_reply(std::string_view answer, std::string &md5, std::string &url);

// The MD5 digest of a byte range as 32 lowercase hexadecimal characters.
std::string vy_md5_hex(const void *data, size_t length);
