/*
 * Keeps one lazily created manager that sets up libcurl once, holds the shared settings under its
 * mutex and owns a pool of asynchronous requests, each a request that is also its own thread. The
 * async factories copy the settings into a new request, fill it and pass it to launch, which
 * registers it in the pool and starts its thread. Later reaps delete finished requests once nobody
 * waits on them. The blocking forms build a request on the stack and run it on the calling thread
 * with runSync. A thread-local pointer tells callbacks which request they are running under.
 */
#include "vyplex/session/vyHttp.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <openssl/rand.h>

namespace
{
VyHttp *g_instance = nullptr;
// Saved and restored by CurrentScope, so a blocking request run inside another request's callback
// hands the outer request back when it ends.
thread_local const VyHttp::HttpReq *t_current = nullptr;

struct CurrentScope
{
  explicit CurrentScope(const VyHttp::HttpReq *req) : saved(t_current) { t_current = req; }
  ~CurrentScope() { t_current = saved; }
  const VyHttp::HttpReq *saved;
};

bool default_starter(VyBetterThread *thread) { return thread->start(); }

// Registered with atexit by instance(), so the manager is deleted at normal exit.
void destroy_at_exit() { VyHttp::destroyInstance(); }

// Zero means the fallback: connect 0 with the default 15 gives 15, while connect 30 stays 30.
uint32_t or_default(uint32_t value, uint32_t fallback) { return value ? value : fallback; }
} // namespace

VyHttp::ThreadStarter VyHttp::threadStarter = &default_starter;

// --- requests ---------------------------------------------------------------------

VyHttp::HttpReq::HttpReq(const std::string &url_, uint32_t method_, uint32_t connect, uint32_t total,
  IHttpCallback *cb) :
  method(method_), url(url_), callback(cb), connectTimeout(connect), totalTimeout(total)
{
}

// onFinish comes even when onStart returns false and perform is skipped. Swapping with an empty
// vector gives the answer's memory back, which clear would not.
void VyHttp::HttpReq::runSync(bool keepAnswer)
{
  CurrentScope scope(this);
  if (!callback || callback->onStart(url))
    perform();
  // A receiver that keeps the answer (or a copy) past onData holds it alone from here on.
  if (!keepAnswer)
    Bytes().swap(answerBody);
  if (callback)
    callback->onFinish(url);
}

VyHttp::HttpReqAsync::HttpReqAsync(const std::string &url_, uint32_t method_, uint32_t connect, uint32_t total,
  IHttpCallback *cb) :
  HttpReq(url_, method_, connect, total, cb), VyBetterThread(url_.c_str())
{
}

// Requests deleted by a reap have already stopped, so the wait there returns at once.
VyHttp::HttpReqAsync::~HttpReqAsync()
{
  // The body uses this object's members: stop and wait before they go.
  stopEvent.set();
  waitStopped(uint32_t(-1));
}

// ran is set before the body so that launch can tell a quick finish from a failed start.
void VyHttp::HttpReqAsync::run()
{
  ran = true;
  runSync(false);
}

// Swapping moves the read bytes into the part without a copy.
VyHttp::FormFile &VyHttp::FormFile::loadFile(FormFile &part, const VyPath &path)
{
  Bytes data;
  if (vy_read_file(path, data))
  {
    part.data.swap(data);
    part.fileName = path.getName().str();
  }
  return part;
}

// Set order is sorted: values {"b","a"} under "ids" give ids[0]=a and ids[1]=b. Existing keys of
// those names are overwritten.
void VyHttp::addArrayFields(Fields &fields, const std::string &name, const std::set<std::string> &values)
{
  unsigned i = 0;
  for (const std::string &v : values)
  {
    char index[32];
    snprintf(index, sizeof(index), "[%u]", i++);
    fields[name + index] = v;
  }
}

// --- the manager ------------------------------------------------------------------

VyHttp::VyHttp() = default;

// globalCleanup returns early when libcurl never became ready, so the second stopAll still stops
// the pool in that case.
VyHttp::~VyHttp()
{
  globalCleanup(this);
  stopAll();
}

// The static flag keeps atexit to a single registration even when the manager is destroyed and
// created again.
VyHttp *VyHttp::instance()
{
  if (!g_instance)
  {
    g_instance = new VyHttp();
    globalInit(g_instance);
    static bool registered = false;
    if (!registered)
    {
      registered = true;
      atexit(&destroy_at_exit);
    }
  }
  return g_instance;
}

// g_instance is cleared before the delete, so the next instance() builds a fresh manager.
void VyHttp::destroyInstance()
{
  VyHttp *http = g_instance;
  g_instance = nullptr;
  delete http;
}

const VyHttp::HttpReq *VyHttp::currentRequest() { return t_current; }

void VyHttp::globalInit(VyHttp *http)
{
  http->curlReady = curl_global_init(CURL_GLOBAL_SSL) == CURLE_OK;
  // Both calls only make libcurl's and OpenSSL's one-time set-up happen here.
  (void)curl_version_info(CURLVERSION_FOURTH);
  (void)RAND_status();
}

// Requests are stopped before curl_global_cleanup so that no transfer runs across it.
void VyHttp::globalCleanup(VyHttp *http)
{
  if (!http->curlReady)
    return;
  http->stopAll();
  curl_global_cleanup();
  http->curlReady = false;
}

void VyHttp::setUserAgent(const std::string &agent)
{
  VyMutexLock lock(mutex_);
  settings_.userAgent = agent;
}

std::string VyHttp::userAgent()
{
  VyMutexLock lock(mutex_);
  return settings_.userAgent;
}

// Returns a copy taken under the lock, so a caller never sees a setting half-written by another
// thread.
VyHttp::Settings VyHttp::settings()
{
  VyMutexLock lock(mutex_);
  return settings_;
}

void VyHttp::setConnectTimeout(uint32_t seconds)
{
  VyMutexLock lock(mutex_);
  settings_.connectTimeout = seconds;
}

void VyHttp::setTotalTimeout(uint32_t seconds)
{
  VyMutexLock lock(mutex_);
  settings_.totalTimeout = seconds;
}

void VyHttp::setVerbose(bool on)
{
  VyMutexLock lock(mutex_);
  settings_.verbose = on;
}

void VyHttp::setCaFile(const std::string &host, const VyPath &path)
{
  VyMutexLock lock(mutex_);
  settings_.caFiles[host] = path;
}

void VyHttp::setDnsServers(const std::set<std::string> &servers)
{
  VyMutexLock lock(mutex_);
  settings_.dnsServers = servers;
}

void VyHttp::setLowSpeedLimit(uint32_t bytesPerSecond)
{
  VyMutexLock lock(mutex_);
  settings_.lowSpeedLimit = bytesPerSecond;
}

void VyHttp::setMaxAnswerSize(uint64_t bytes)
{
  VyMutexLock lock(mutex_);
  settings_.maxAnswerSize = bytes;
}

void VyHttp::setMaxServiceAnswerSize(uint64_t bytes)
{
  VyMutexLock lock(mutex_);
  settings_.maxServiceAnswerSize = bytes;
}

// --- the pool ---------------------------------------------------------------------

VyHttp::Handle VyHttp::make(const std::string &url, uint32_t method, uint32_t connect, uint32_t total,
  IHttpCallback *cb)
{
  // Owned by the caller until launch puts it in the pool, which then deletes it.
  return new HttpReqAsync(url, method, connect, total, cb);
}

// Callers hold the mutex; the search is linear over the pool.
bool VyHttp::inPool(Handle request)
{
  return request && std::find(pool_.begin(), pool_.end(), request) != pool_.end();
}

// Deletes each request whose thread has stopped and that no waitRequest holds. A finished request
// therefore stays in the pool until the next launch, stopAll or runningCount.
void VyHttp::reapLocked()
{
  auto it = pool_.begin();
  while (it != pool_.end())
  {
    if ((*it)->waiters == 0 && (*it)->isStopped())
    {
      delete *it;
      it = pool_.erase(it);
    }
    else
      ++it;
  }
}

// The mutex is held across the start, so no reap on another thread can delete a body that ends at
// once before ran is read. On a failed start the request leaves the pool and its callbacks run
// outside the lock before it is deleted. They run under CurrentScope, so currentRequest names that
// request.
VyHttp::Handle VyHttp::launch(Handle request)
{
  {
    VyMutexLock lock(mutex_);
    reapLocked();
    pool_.push_back(request);
    // The thread base also reports false when the body has already ended by the time the
    // start returns: that request has run.
    if (threadStarter(request) || request->ran)
      return request;
    pool_.erase(std::find(pool_.begin(), pool_.end(), request));
  }
  // The request never runs: its receiver still learns that, and gets its finish.
  vy_log("Couldn't run HTTP request to %s", request->url.c_str());
  if (request->callback)
  {
    CurrentScope scope(request);
    request->callback->onError(request->url, 2);
    request->callback->onFinish(request->url);
  }
  delete request;
  return nullptr;
}

// For null or a request already in the pool it returns false and the request stays alive. A false
// that comes from launch means the start failed and the request has been deleted.
bool VyHttp::startRequest(Handle request)
{
  if (!request)
    return false;
  {
    VyMutexLock lock(mutex_);
    if (inPool(request))
    {
      vy_log("Attempt to start already running HTTP request");
      return false;
    }
  }
  return launch(request) != nullptr;
}

// Only sets the stop event that the transfer polls through isStopRequested, and returns without
// waiting. It returns false for a request not in the pool, such as one already reaped.
bool VyHttp::cancelRequest(Handle request)
{
  VyMutexLock lock(mutex_);
  if (!inPool(request))
    return false;
  request->stopEvent.set();
  return true;
}

// Returns false at once for a request not in the pool; otherwise it reports whether the thread
// stopped within ms.
bool VyHttp::waitRequest(Handle request, uint32_t ms)
{
  {
    VyMutexLock lock(mutex_);
    if (!inPool(request))
      return false;
    ++request->waiters;
  }
  // The lock is not held while waiting (the request's callbacks may register requests);
  // the waiter count keeps the pool from deleting the request meanwhile.
  bool ended = request->waitStopped(ms);
  VyMutexLock lock(mutex_);
  --request->waiters;
  return ended;
}

// These setters refuse a request already in the pool, since its thread may be reading the fields;
// they work only between newRequest and startRequest.
bool VyHttp::setClientCert(Handle request, const Bytes &cert)
{
  VyMutexLock lock(mutex_);
  if (!request || inPool(request))
    return false;
  request->clientCert = cert;
  return true;
}

bool VyHttp::setClientKey(Handle request, const Bytes &key)
{
  VyMutexLock lock(mutex_);
  if (!request || inPool(request))
    return false;
  request->clientKey = key;
  return true;
}

bool VyHttp::setKeyPassword(Handle request, const std::string &password)
{
  VyMutexLock lock(mutex_);
  if (!request || inPool(request))
    return false;
  request->keyPassword = password;
  return true;
}

// Appends, so one request can carry several pinned entries.
bool VyHttp::pinAddress(Handle request, const std::string &entry)
{
  VyMutexLock lock(mutex_);
  if (!request || inPool(request))
    return false;
  request->pinned.push_back(entry);
  return true;
}

void VyHttp::stopAll()
{
  // Callbacks of the stopping requests may register new requests (a fail-back, a
  // retry); the lock is therefore never held while waiting, and the rounds go on until
  // the pool is empty.
  for (;;)
  {
    std::vector<HttpReqAsync *> running;
    {
      VyMutexLock lock(mutex_);
      reapLocked();
      if (pool_.empty())
        return;
      // The copy lets the waits below run without the lock while new requests join the pool; the
      // next round handles those.
      running = pool_;
      for (HttpReqAsync *req : running)
        req->stopEvent.set();
    }
    for (HttpReqAsync *req : running)
      req->waitStopped(uint32_t(-1));
  }
}

// Reaps first, so the count holds unfinished requests and stopped ones still held by a waiter.
size_t VyHttp::runningCount()
{
  VyMutexLock lock(mutex_);
  reapLocked();
  return pool_.size();
}

// --- factories --------------------------------------------------------------------

VyHttp::Handle VyHttp::asyncPost(const std::string &url, IHttpCallback *cb) { return asyncPostForm(url, {}, cb); }

// Timeouts 0 and 0 let asyncPostFormTimed take both from the settings.
VyHttp::Handle VyHttp::asyncPostForm(const std::string &url, const Fields &fields, IHttpCallback *cb)
{
  return asyncPostFormTimed(url, fields, 0, 0, cb);
}

VyHttp::Handle VyHttp::asyncPostMultipart(const std::string &url, const Parts &parts, IHttpCallback *cb)
{
  return asyncPostMultipartTimed(url, parts, 0, 0, cb);
}

VyHttp::Handle VyHttp::asyncPostRaw(const std::string &url, const Bytes &body, IHttpCallback *cb)
{
  return asyncPostBody(url, body, {}, cb);
}

// The headers forms take both timeouts from the settings through newRequest.
VyHttp::Handle VyHttp::asyncPostFormHeaders(const std::string &url, const Fields &fields, const Headers &headers,
  IHttpCallback *cb)
{
  return launch(newRequest(url, POST, fields, headers, cb));
}

VyHttp::Handle VyHttp::asyncPostMultipartHeaders(const std::string &url, const Parts &parts, const Headers &headers,
  IHttpCallback *cb)
{
  return launch(newRequest(url, parts, headers, cb));
}

VyHttp::Handle VyHttp::asyncPostBody(const std::string &url, const Bytes &body, const Headers &headers,
  IHttpCallback *cb)
{
  return launch(newRequest(url, body, headers, cb));
}

VyHttp::Handle VyHttp::asyncPostFormTimed(const std::string &url, const Fields &fields, uint32_t connect,
  uint32_t total, IHttpCallback *cb)
{
  Settings s = settings();
  Handle req = make(url, POST, or_default(connect, s.connectTimeout), or_default(total, s.totalTimeout), cb);
  req->fields = fields;
  return launch(req);
}

VyHttp::Handle VyHttp::asyncPostMultipartTimed(const std::string &url, const Parts &parts, uint32_t connect,
  uint32_t total, IHttpCallback *cb)
{
  Settings s = settings();
  Handle req = make(url, POST, or_default(connect, s.connectTimeout), or_default(total, s.totalTimeout), cb);
  req->parts = parts;
  return launch(req);
}

VyHttp::Handle VyHttp::asyncGet(const std::string &url, IHttpCallback *cb) { return asyncGetQuery(url, {}, cb); }

VyHttp::Handle VyHttp::asyncGetQuery(const std::string &url, const Fields &fields, IHttpCallback *cb)
{
  return asyncGetQuerySlow(url, fields, 0, 0, 0, cb);
}

VyHttp::Handle VyHttp::asyncGetQueryHeaders(const std::string &url, const Fields &fields, const Headers &headers,
  IHttpCallback *cb)
{
  return launch(newRequest(url, GET, fields, headers, cb));
}

// total is used as given, 0 included; only connect comes from the settings.
VyHttp::Handle VyHttp::asyncGetTimed(const std::string &url, uint32_t total, IHttpCallback *cb)
{
  Settings s = settings();
  return launch(make(url, GET, s.connectTimeout, total, cb));
}

VyHttp::Handle VyHttp::asyncGetQueryTimed(const std::string &url, const Fields &fields, uint32_t connect,
  uint32_t total, IHttpCallback *cb)
{
  return asyncGetQuerySlow(url, fields, connect, total, 0, cb);
}

// lowSpeedTime 0 becomes 10, the request's own default.
VyHttp::Handle VyHttp::asyncGetQuerySlow(const std::string &url, const Fields &fields, uint32_t connect,
  uint32_t total, uint32_t lowSpeedTime, IHttpCallback *cb)
{
  Settings s = settings();
  Handle req = make(url, GET, or_default(connect, s.connectTimeout), or_default(total, s.totalTimeout), cb);
  req->fields = fields;
  req->lowSpeedTime = or_default(lowSpeedTime, 10);
  return launch(req);
}

// Only this form copies the settings. The parts and body forms build through it and are always
// POST.
VyHttp::Handle VyHttp::newRequest(const std::string &url, uint32_t method, const Fields &fields,
  const Headers &headers, IHttpCallback *cb)
{
  Settings s = settings();
  Handle req = make(url, method, s.connectTimeout, s.totalTimeout, cb);
  req->fields = fields;
  req->headers = headers;
  return req;
}

VyHttp::Handle VyHttp::newRequest(const std::string &url, const Parts &parts, const Headers &headers,
  IHttpCallback *cb)
{
  Handle req = newRequest(url, POST, {}, headers, cb);
  req->parts = parts;
  return req;
}

VyHttp::Handle VyHttp::newRequest(const std::string &url, const Bytes &body, const Headers &headers,
  IHttpCallback *cb)
{
  Handle req = newRequest(url, POST, {}, headers, cb);
  req->body = body;
  return req;
}

// --- blocking forms ---------------------------------------------------------------

namespace
{
// The receiver of the byte-returning blocking forms: as VyHttpSimpleCb, but the body is
// taken over from the request afterwards instead of being copied (answers can be large).
class BlockingCb : public IHttpCallback
{
public:
  // Only marks success; finish_blocking takes the body from the request afterwards.
  void onData(const std::string &, const std::vector<uint8_t> &) override { ok = true; }
  void onError(const std::string &, int c) override
  {
    code = c;
    ok = false;
  }
  bool ok = false;
  int code = 0;
};

// runSync keeps the answer here because keepAnswer defaults to true, so on success it is swapped
// into out without a copy. An onError after onData leaves ok false, and code stays 0 when no error
// came.
bool finish_blocking(VyHttp::HttpReq &req, BlockingCb &cb, VyHttp::Bytes &out, int *code)
{
  req.runSync();
  if (cb.ok)
    out.swap(req.answerBody);
  if (code)
    *code = cb.code;
  return cb.ok;
}
} // namespace

bool VyHttp::getSync(const std::string &url, Bytes &out, int *code) { return getSync(url, {}, 0, 0, out, code); }

bool VyHttp::getSync(const std::string &url, const Fields &fields, Bytes &out, int *code)
{
  return getSync(url, fields, 0, 0, out, code);
}

bool VyHttp::getSync(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total, Bytes &out,
  int *code)
{
  Settings s = settings();
  BlockingCb cb;
  HttpReq req(url, GET, or_default(connect, s.connectTimeout), or_default(total, s.totalTimeout), &cb);
  req.fields = fields;
  return finish_blocking(req, cb, out, code);
}

// The string forms copy the answer through VyHttpSimpleCbString, whose onError keeps no code.
bool VyHttp::getSync(const std::string &url, std::string &out)
{
  Settings s = settings();
  VyHttpSimpleCbString cb(out);
  HttpReq req(url, GET, s.connectTimeout, s.totalTimeout, &cb);
  req.runSync();
  return cb.ok;
}

bool VyHttp::postSync(const std::string &url, const Fields &fields, Bytes &out, int *code)
{
  return postSync(url, fields, 0, 0, out, code);
}

bool VyHttp::postSync(const std::string &url, const Fields &fields, uint32_t connect, uint32_t total, Bytes &out,
  int *code)
{
  Settings s = settings();
  BlockingCb cb;
  HttpReq req(url, POST, or_default(connect, s.connectTimeout), or_default(total, s.totalTimeout), &cb);
  req.fields = fields;
  return finish_blocking(req, cb, out, code);
}

bool VyHttp::postSync(const std::string &url, const Parts &parts, Bytes &out, int *code)
{
  Settings s = settings();
  BlockingCb cb;
  HttpReq req(url, POST, s.connectTimeout, s.totalTimeout, &cb);
  req.parts = parts;
  return finish_blocking(req, cb, out, code);
}

bool VyHttp::postSync(const std::string &url, const Bytes &body, const Headers &headers, Bytes &out, int *code)
{
  Settings s = settings();
  BlockingCb cb;
  HttpReq req(url, POST, s.connectTimeout, s.totalTimeout, &cb);
  req.body = body;
  req.headers = headers;
  return finish_blocking(req, cb, out, code);
}

bool VyHttp::postSync(const std::string &url, const Fields &fields, std::string &out)
{
  Settings s = settings();
  VyHttpSimpleCbString cb(out);
  HttpReq req(url, POST, s.connectTimeout, s.totalTimeout, &cb);
  req.fields = fields;
  req.runSync();
  return cb.ok;
}

// --- simple receivers -------------------------------------------------------------

bool VyHttpSimpleCb::onStart(const std::string &)
{
  // Reset at each start so that a waiter on event sees only this run's onFinish.
  event.reset();
  return true;
}

void VyHttpSimpleCb::onData(const std::string &, const std::vector<uint8_t> &data)
{
  target_ = data;
  ok = true;
}

void VyHttpSimpleCb::onError(const std::string &, int c)
{
  code = c;
  ok = false;
}

// Sets the event last, after ok and the target are written, so a waiter woken by it reads the
// finished result.
void VyHttpSimpleCb::onFinish(const std::string &) { event.set(); }

bool VyHttpSimpleCbString::onStart(const std::string &)
{
  event.reset();
  return true;
}

void VyHttpSimpleCbString::onData(const std::string &, const std::vector<uint8_t> &data)
{
  target_.assign(data.begin(), data.end());
  ok = true;
}

void VyHttpSimpleCbString::onError(const std::string &, int) { ok = false; }

void VyHttpSimpleCbString::onFinish(const std::string &) { event.set(); }
