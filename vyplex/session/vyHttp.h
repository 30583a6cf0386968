// VyHttp: the process-wide HTTP request manager. It holds the settings every request
// shares and the threads of the asynchronous requests; one request is a VyHttp::HttpReq,
// carried out over a libcurl easy handle by VyHttp::HttpReq::perform.
#pragma once

#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/session/iHttpCallback.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class VyHttp
{
public:
  enum Method : uint32_t
  {
    POST = 0,
    GET = 1,
    HEAD = 2,
  };

  using Bytes = std::vector<uint8_t>;
  using Fields = std::map<std::string, std::string>;
  using Headers = std::map<std::string, std::string>;

  // One multipart part: an empty file name makes it a plain form field.
  struct FormFile
  {
    std::string fileName;
    Bytes data;
    // Reads the file into data and takes its last path component as file name; the
    // part stays unchanged when the file cannot be read.
    static FormFile &loadFile(FormFile &part, const VyPath &path);
  };
  using Parts = std::map<std::string, FormFile>;

  // The settings a transfer reads, copied under the manager's lock when it starts.
  struct Settings
  {
    uint32_t connectTimeout = 15;
    uint32_t totalTimeout = 0;
    bool verbose = false;
    std::map<std::string, VyPath> caFiles;
    std::set<std::string> dnsServers;
    std::string userAgent;
    uint32_t lowSpeedLimit = 64;
    uint64_t maxAnswerSize = uint64_t(512) << 20; // far above any service answer
    // The cap of the account session's answers (logins, tokens, user, shop and item
    // answers, game versions): JSON of a few KB, item lists of some hundred KB at
    // most. 16 MiB leaves wide room for them while an answer and its parsed form stay
    // a few tens of MB; manifests (the update-service fetch) keep maxAnswerSize.
    uint64_t maxServiceAnswerSize = uint64_t(16) << 20;
    uint32_t maxRedirects = 5;
  };

  class HttpReq
  {
  public:
    HttpReq(const std::string &url, uint32_t method, uint32_t connectTimeout, uint32_t totalTimeout,
      IHttpCallback *callback);
    virtual ~HttpReq() = default;
    HttpReq(const HttpReq &) = delete;
    HttpReq &operator=(const HttpReq &) = delete;

    // Polled by the transfer; a plain request is never stopped.
    virtual bool isStopRequested() { return false; }

    // Carries out the transfer and reports to the callback (no onStart/onFinish).
    void perform();
    // The steps of a request thread's body on the calling thread: onStart, perform,
    // onFinish.
    // keepAnswer: the answer body stays for the caller to take after the run; otherwise
    // it is freed once the receiver has had it, before its finish.
    void runSync(bool keepAnswer = true);

    std::string encodeFields() const;
    // Builds the multipart body; boundary (tried first when given) becomes one that
    // occurs in no part.
    static void buildMultipart(const Parts &parts, Bytes &body, std::string &boundary);
    bool hasHeader(const std::string &name) const;
    void removeHeader(const std::string &name);
    // Whether the request carries something a foreign host must never receive: a body,
    // form fields or parts of a POST, extra headers, or a client certificate.
    bool carriesCredentials() const;

    uint32_t method;
    std::string url;
    Fields fields;
    Headers headers;
    Parts parts;
    Bytes body;
    Bytes clientCert;
    Bytes clientKey;
    std::string keyPassword;
    IHttpCallback *callback;
    Bytes answerBody;
    Bytes answerHeaders;
    uint32_t connectTimeout;
    uint32_t totalTimeout;
    uint32_t lowSpeedTime = 10;
    // This request's answer cap; 0 takes the manager's maxAnswerSize.
    uint64_t maxAnswerSize = 0;
    // Addresses pinned for this request, "host:port:address" (libcurl's resolve form);
    // they take the place of the DNS pre-resolution.
    std::vector<std::string> pinned;
  };

  class HttpReqAsync : public HttpReq, public VyBetterThread
  {
  public:
    HttpReqAsync(const std::string &url, uint32_t method, uint32_t connectTimeout, uint32_t totalTimeout,
      IHttpCallback *callback);
    bool isStopRequested() override { return stopEvent.isSet(); }
    ~HttpReqAsync() override;

    // Set when the body begins: a start that reports false because the body has already
    // ended is told apart from a thread that could not be created.
    std::atomic<bool> ran{false};

    // Callers waiting in waitRequest, under the manager's lock: the pool keeps the
    // request while someone waits for it.
    int waiters = 0;

  protected:
    void run() override;
  };

  using Handle = HttpReqAsync *;

  static VyHttp *instance();
  static void destroyInstance();
  // The request whose thread body (or runSync) the calling thread is running, else null.
  static const HttpReq *currentRequest();

  void setUserAgent(const std::string &agent);
  std::string userAgent();

  // Settings, under the manager's lock.
  Settings settings();
  void setConnectTimeout(uint32_t seconds);
  void setTotalTimeout(uint32_t seconds);
  void setVerbose(bool on);
  void setCaFile(const std::string &host, const VyPath &path);
  void setDnsServers(const std::set<std::string> &servers);
  // Bytes per second below which a transfer counts as stalled (64).
  void setLowSpeedLimit(uint32_t bytesPerSecond);
  // Largest answer body accepted; a larger one ends the transfer with code 63.
  void setMaxAnswerSize(uint64_t bytes);
  // Largest answer body of an account-session request (16 MiB); larger ones end the
  // transfer with code 63 as well.
  void setMaxServiceAnswerSize(uint64_t bytes);

  // Asynchronous requests: each runs at once on a thread of its own. The handle is not
  // owned by the caller. When the thread cannot be started, the receiver gets onError 2
  // and onFinish on the calling thread and the result is null.
  Handle asyncPost(const std::string &url, IHttpCallback *cb);
  Handle asyncPostForm(const std::string &url, const Fields &fields, IHttpCallback *cb);
  Handle asyncPostMultipart(const std::string &url, const Parts &parts, IHttpCallback *cb);
  Handle asyncPostRaw(const std::string &url, const Bytes &body, IHttpCallback *cb);
  Handle asyncPostFormHeaders(const std::string &url, const Fields &fields, const Headers &headers, IHttpCallback *cb);
  Handle asyncPostMultipartHeaders(const std::string &url, const Parts &parts, const Headers &headers,
    IHttpCallback *cb);
  Handle asyncPostBody(const std::string &url, const Bytes &body, const Headers &headers, IHttpCallback *cb);
  Handle asyncPostFormTimed(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total,
    IHttpCallback *cb);
  Handle asyncPostMultipartTimed(const std::string &url, const Parts &parts, uint32_t connect, uint32_t total,
    IHttpCallback *cb);
  Handle asyncGet(const std::string &url, IHttpCallback *cb);
  Handle asyncGetQuery(const std::string &url, const Fields &fields, IHttpCallback *cb);
  Handle asyncGetQueryHeaders(const std::string &url, const Fields &fields, const Headers &headers, IHttpCallback *cb);
  Handle asyncGetTimed(const std::string &url, uint32_t total, IHttpCallback *cb);
  Handle asyncGetQueryTimed(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total,
    IHttpCallback *cb);
  Handle asyncGetQuerySlow(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total,
    uint32_t lowSpeedTime, IHttpCallback *cb);

  // A request built like the factories' but neither registered nor started: the caller
  // owns it until startRequest.
  Handle newRequest(const std::string &url, uint32_t method, const Fields &fields, const Headers &headers,
    IHttpCallback *cb);
  Handle newRequest(const std::string &url, const Parts &parts, const Headers &headers, IHttpCallback *cb);
  Handle newRequest(const std::string &url, const Bytes &body, const Headers &headers, IHttpCallback *cb);
  // Registers and starts a request from newRequest. False for null or a request already
  // in the pool ("Attempt to start already running HTTP request"), and when its thread
  // cannot start (the receiver then gets onError 2 and onFinish, and the request is
  // deleted).
  bool startRequest(Handle request);
  bool cancelRequest(Handle request);
  bool waitRequest(Handle request, uint32_t ms);
  bool setClientCert(Handle request, const Bytes &cert);
  bool setClientKey(Handle request, const Bytes &key);
  bool setKeyPassword(Handle request, const std::string &password);
  // Pins the request's host to an address (libcurl resolve form "host:port:address").
  bool pinAddress(Handle request, const std::string &entry);
  // Stops every request and returns when all of their threads have ended.
  void stopAll();
  size_t runningCount();

  // Blocking forms: true exactly when onData came; `code` gets the error code (0 when
  // none came).
  bool getSync(const std::string &url, Bytes &out, int *code = nullptr);
  bool getSync(const std::string &url, const Fields &fields, Bytes &out, int *code = nullptr);
  bool getSync(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total, Bytes &out, int *code);
  bool getSync(const std::string &url, std::string &out);
  bool postSync(const std::string &url, const Fields &fields, Bytes &out, int *code = nullptr);
  bool postSync(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total, Bytes &out,
    int *code);
  bool postSync(const std::string &url, const Parts &parts, Bytes &out, int *code = nullptr);
  bool postSync(const std::string &url, const Bytes &body, const Headers &headers, Bytes &out, int *code = nullptr);
  bool postSync(const std::string &url, const Fields &fields, std::string &out);

  // Sets name[0], name[1], ... to the elements in set order.
  static void addArrayFields(Fields &fields, const std::string &name, const std::set<std::string> &values);

  // Starts a thread; replaceable so that a test can make the start fail.
  using ThreadStarter = bool (*)(VyBetterThread *thread);
  static ThreadStarter threadStarter;

  bool curlReady = false;

  ~VyHttp();

private:
  VyHttp();
  static void globalInit(VyHttp *http);
  static void globalCleanup(VyHttp *http);

  Handle make(const std::string &url, uint32_t method, uint32_t connect, uint32_t total, IHttpCallback *cb);
  Handle launch(Handle request);
  bool inPool(Handle request);
  void reapLocked();
  bool runBlocking(HttpReq &req);

  VyMutex mutex_;
  Settings settings_;
  std::vector<HttpReqAsync *> pool_;
};

// The receiver of the blocking forms that return bytes.
class VyHttpSimpleCb : public IHttpCallback
{
public:
  explicit VyHttpSimpleCb(VyHttp::Bytes &target) : target_(target) {}
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;

  bool ok = false;
  int code = 0;
  VyEvent event;

private:
  VyHttp::Bytes &target_;
};

// The same with a string target.
class VyHttpSimpleCbString : public IHttpCallback
{
public:
  explicit VyHttpSimpleCbString(std::string &target) : target_(target) {}
  bool onStart(const std::string &url) override;
  void onData(const std::string &url, const std::vector<uint8_t> &data) override;
  void onError(const std::string &url, int code) override;
  void onFinish(const std::string &url) override;

  bool ok = false;
  VyEvent event;

private:
  std::string &target_;
};

// Transfer helpers.
std::string vy_url_encode_form(const std::string &value);
void vy_http_dump_body(const uint8_t *data, size_t length, const char *contentType);
// libcurl resolve entries "host:port:address" for the IPv4 addresses of each URL's host,
// asked of the given DNS servers (each "address" or "address:port"); empty when the
// sets are empty or nothing resolved.
std::vector<std::string> vy_http_preresolve(const std::set<std::string> &urls, const std::set<std::string> &servers);
// The port a URL names, else the default of its scheme (443 for https and unknown ones,
// 80 for http).
int vy_http_url_port(const std::string &url);
// The answer headers, later lines replacing earlier ones of the same name.
std::map<std::string, std::string> vy_http_parse_headers(const VyHttp::Bytes &raw);
