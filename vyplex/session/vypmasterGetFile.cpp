#include "vyplex/session/vypmasterGetFile.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"

#include <arpa/inet.h>
#include <cctype>
#include <curl/curl.h>
#include <openssl/evp.h>

std::atomic<uint32_t> VypmasterGetFile::defaultDownloadTimeout{0};

std::string vy_md5_hex(const void *data, size_t length)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data, length, md, &n, EVP_md5(), nullptr))
    return std::string();
  return vy_to_hex(md, n);
}

VypmasterGetFile::VypmasterGetFile(int tries_) : maxTries(tries_) {}

VypmasterGetFile::VypmasterGetFile(int tries_, const std::string &failback_) :
  failbackAddress(failback_), maxTries(tries_)
{
}

VypmasterGetFile::~VypmasterGetFile() = default;

VyHttp::Handle VypmasterGetFile::getFile(const std::string &url, const VyHttp::Fields &f, IHttpCallback *cb)
{
  downloadTimeout = defaultDownloadTimeout.load();
  return request(url, f, cb, false);
}

VyHttp::Handle VypmasterGetFile::postFile(const std::string &url, const VyHttp::Fields &f, IHttpCallback *cb)
{
  downloadTimeout = defaultDownloadTimeout.load();
  return request(url, f, cb, true);
}

VyHttp::Handle VypmasterGetFile::request(const std::string &url, const VyHttp::Fields &f, IHttpCallback *cb,
  bool post)
{
  if (!cb)
  {
    vy_log("There is no reason to download a file without callback");
    return nullptr;
  }
  {
    VyMutexLock lock(mutex_);
    if (receiver)
    {
      vy_log("Already performing a request");
      return nullptr;
    }
    usePost = post;
    receiver = cb;
    serviceUrl = url;
    fields = f;
    // request() itself holds the fetch until it returns.
    ++outstanding_;
  }
  VyHttp::Handle handle = nextTry();
  bool sendFinish = false;
  {
    VyMutexLock lock(mutex_);
    // The outcome came before any request could run (no tries, or no thread): the
    // finish follows here.
    sendFinish = outcome_ && !finishSent_ && outstanding_ == 1;
    if (sendFinish)
      finishSent_ = true;
  }
  // The receiver is never called under the fetch's lock (it may hold locks of its own
  // that cancel() is called under).
  if (sendFinish)
    receiver->onFinish(serviceUrl);
  bool destroy = false;
  {
    VyMutexLock lock(mutex_);
    --outstanding_;
    if (finishSent_ && outstanding_ == 0)
    {
      if (pthread_equal(outcomeThread_, pthread_self()))
      {
        // Ended on the calling thread before any request could run: refused, and the
        // creator deletes the fetch.
        creatorOwns_ = true;
        return nullptr;
      }
      // Ran and ended on a request thread before request() returned: the fetch still
      // owns itself, and request() was the last to let go.
      destroy = true;
    }
  }
  if (destroy)
    delete this;
  // Null means refusal only: a fetch whose first request could not start but whose
  // fail-back runs is under way.
  return handle ? handle : reinterpret_cast<VyHttp::Handle>(uintptr_t(1));
}

void VypmasterGetFile::cancel()
{
  VyHttp::Handle running;
  {
    VyMutexLock lock(mutex_);
    running = current;
  }
  // The manager checks that the handle is still one of its requests.
  if (running)
    VyHttp::instance()->cancelRequest(running);
}

void VypmasterGetFile::markOutcome()
{
  VyMutexLock lock(mutex_);
  outcome_ = true;
  outcomeThread_ = pthread_self();
  const VyHttp::HttpReq *by = VyHttp::currentRequest();
  outcomeBy_ = mine_.count(by) ? by : nullptr;
  current = nullptr;
}

void VypmasterGetFile::deliverError(const std::string &url, int code)
{
  markOutcome();
  receiver->onError(url, code);
  downloading = true;
  done = true;
  doneEvent.set();
}

VyHttp::Handle VypmasterGetFile::launch(VyHttp::Handle req)
{
  {
    VyMutexLock lock(mutex_);
    ++outstanding_;
    mine_.insert(req);
    current = req;
  }
  // A request whose thread cannot start runs its callbacks here and is gone after.
  if (VyHttp::instance()->startRequest(req))
    return req;
  VyMutexLock lock(mutex_);
  if (current == req)
    current = nullptr;
  return nullptr;
}

VyHttp::Handle VypmasterGetFile::nextTry()
{
  if (tries++ >= maxTries)
  {
    deliverError(serviceUrl, 95);
    return nullptr;
  }
  if (!fileUrl.empty())
    ignored.insert(fileUrl);
  VyHttp::Fields question = fields;
  unsigned i = 0;
  for (const std::string &address : ignored)
  {
    char name[32];
    snprintf(name, sizeof(name), "ignore[%u]", i++);
    question[name] = address;
  }
  downloading = false;
  done = false;
  std::string url = serviceUrl;
  std::string pin;
  if (failbackUsed)
  {
    if (vy_is_ip_address(failbackAddress))
    {
      // Keep the host name, so that the certificate is still checked against it, and
      // send the connection to the fail-back address.
      std::string address = failbackAddress.find(':') != std::string::npos ? "[" + failbackAddress + "]" : failbackAddress;
      pin = vy_url_host(url) + ":" + std::to_string(vy_http_url_port(url)) + ":" + address;
    }
    else
      vy_url_replace_host(url, failbackAddress);
  }
  VyHttp *http = VyHttp::instance();
  VyHttp::Handle req = http->newRequest(url, usePost ? VyHttp::POST : VyHttp::GET, question, {}, this);
  // The service's answer is a digest and a few addresses: capped like the account
  // session's answers. The file it names keeps the manager's cap (launcher archives and
  // the manifests of large games are far larger).
  req->maxAnswerSize = http->settings().maxServiceAnswerSize;
  if (!pin.empty())
    http->pinAddress(req, pin);
  return launch(req);
}

VyHttp::Handle VypmasterGetFile::downloadFile()
{
  downloading = true;
  done = false;
  VyHttp *http = VyHttp::instance();
  VyHttp::Handle req = http->newRequest(fileUrl, VyHttp::GET, {}, {}, this);
  req->totalTimeout = downloadTimeout;
  return launch(req);
}

VyHttp::Handle VypmasterGetFile::failback(const std::string &url)
{
  vy_log("Couldn't work with %s, doing failback call", url.c_str());
  failbackUsed = true;
  --tries;
  return nextTry();
}

bool VypmasterGetFile::onStart(const std::string &url)
{
  if (receiver->onStart(url))
    return true;
  // The receiver refused this request: that ends the fetch, with one outcome.
  deliverError(url, 42);
  return false;
}

bool VypmasterGetFile::onHeaders(const std::string &, const std::map<std::string, std::string> &headers)
{
  if (downloading)
    fileHeaders = headers;
  return true;
}

void VypmasterGetFile::onProgress(const std::string &url, int percent)
{
  if (downloading)
    receiver->onProgress(url, percent);
}

void VypmasterGetFile::onData(const std::string &url, const std::vector<uint8_t> &data)
{
  if (!downloading)
  {
    onServiceReply(url, data);
    return;
  }
  const std::string md5 = vy_md5_hex(data.data(), data.size());
  if (md5 == vy_lower_ascii(expectedMd5))
  {
    markOutcome();
    if (receiver->onHeaders(url, fileHeaders))
      receiver->onData(url, data);
    done = true;
    doneEvent.set();
    return;
  }
  vy_log("%s hash %s not match hash %s", url.c_str(), md5.c_str(), expectedMd5.c_str());
  nextTry();
}

void VypmasterGetFile::onError(const std::string &url, int code)
{
  const bool stopped = code == 23 || code == 42;
  if (downloading)
  {
    if (!stopped)
    {
      vy_log("An error %d occured (%s), retrying", code, curl_easy_strerror(CURLcode(code)));
      nextTry();
      return;
    }
    vy_log("This vypmaster request was terminated, we'll not retry it anymore");
  }
  if (!stopped && !failbackUsed && !failbackAddress.empty())
  {
    failback(url);
    return;
  }
  deliverError(url, code);
}

int vypmaster_parse_reply(std::string_view answer, std::string &md5, std::string &url)
{
  if (vy_starts_with(answer, "NOITEM"))
    return 78;
  std::vector<std::string> lines = vy_split_char(std::string(answer), '\n');
  if (lines.size() >= 2)
  {
    // Line ends of CR LF leave a CR behind: trimmed.
    md5 = vy_trim(lines[0]);
    url = vy_trim(lines[1]);
  }
  return md5.size() == 32 && url.size() > 4 && url.compare(0, 4, "http") == 0 ? 0 : 94;
}

void VypmasterGetFile::onServiceReply(const std::string &url, const std::vector<uint8_t> &data)
{
  const std::string_view range(reinterpret_cast<const char *>(data.data()), data.size());
  const int result = vypmaster_parse_reply(range, expectedMd5, fileUrl);
  if (result == 0)
  {
    downloadFile();
    return;
  }
  if (result == 94 && !failbackUsed && !failbackAddress.empty())
  {
    failback(url);
    return;
  }
  deliverError(url, result);
}

bool VypmasterGetFile::release()
{
  --outstanding_;
  return finishSent_ && outstanding_ == 0 && !creatorOwns_;
}

void VypmasterGetFile::onFinish(const std::string &url)
{
  bool sendFinish = false;
  {
    VyMutexLock lock(mutex_);
    const VyHttp::HttpReq *by = VyHttp::currentRequest();
    if (outcome_ && !finishSent_ && by && by == outcomeBy_)
    {
      finishSent_ = true;
      sendFinish = true;
    }
    mine_.erase(by);
  }
  if (sendFinish)
    receiver->onFinish(url);
  bool destroy;
  {
    VyMutexLock lock(mutex_);
    destroy = release();
  }
  // Only the last request thread to let go deletes the fetch: an earlier request's
  // thread may still be returning from its callback when the outcome comes.
  if (destroy)
    delete this;
}
