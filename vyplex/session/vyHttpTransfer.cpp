// VyHttp::HttpReq::perform: one request over one libcurl easy handle.
#include "vyplex/session/vyHttp.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyMachineId.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <ctime>

namespace
{
// Gives the verb for the "Sending" log line; any other method value yields an empty string, so the
// log line shows no verb.
const char *method_name(uint32_t method)
{
  switch (method)
  {
    case VyHttp::POST: return "POST";
    case VyHttp::GET: return "GET";
    case VyHttp::HEAD: return "HEAD";
    default: return "";
  }
}

// What the callbacks of one transfer share.
struct Transfer
{
  // Set by perform before any option is installed. Every callback reaches the request's buffers
  // and stop flag through it, and must_abort treats a null here as a refusal.
  VyHttp::HttpReq *req = nullptr;
  CURL *curl = nullptr;
  // The body's byte cap: the request's own maxAnswerSize, or the settings' cap when that is zero.
  // write_body and CURLOPT_MAXFILESIZE_LARGE both use it.
  uint64_t maxAnswer = 0;
  bool guardHost = false; // refuse redirects to another host
  long status = 0;        // status of the response whose headers arrive
  // Set when write_headers refuses a Location. perform then skips its curl-error path, logs the
  // answer, and reports onError instead of onData.
  bool redirectRefused = false;
  // Set when write_body refuses data over the cap, so that perform can turn the resulting
  // CURLE_WRITE_ERROR into CURLE_FILESIZE_EXCEEDED.
  bool tooLarge = false;
};

void log_terminated(const VyHttp::HttpReq *req) { vy_log("Download of %s terminated", req->url.c_str()); }

// Whether a body or header callback must refuse its data: no request behind it, or the
// request was asked to stop (logged).
bool must_abort(const Transfer *t)
{
  // A true result makes the caller return 0; libcurl takes that as a write error and ends the
  // transfer.
  if (!t || !t->req)
    return true;
  if (t->req->isStopRequested())
  {
    log_terminated(t->req);
    return true;
  }
  return false;
}

// libcurl's body callback appends each chunk to answerBody. Any return other than the chunk's size
// (here 0) aborts the transfer with CURLE_WRITE_ERROR.
size_t write_body(char *data, size_t size, size_t count, void *user)
{
  Transfer *t = static_cast<Transfer *>(user);
  if (must_abort(t))
    return 0;
  const size_t n = size * count;
  VyHttp::Bytes &body = t->req->answerBody;
  // The cap is checked before every growth, and the buffer never grows past it: a
  // compressed answer's announced length says nothing of its decoded size, and plain
  // doubling could reserve close to twice the cap.
  if (n > t->maxAnswer || body.size() > t->maxAnswer - n)
  {
    // Example with a cap of 1000: holding 900 with 150 arriving is refused, since 900 > 1000 -
    // 150. Testing n against the cap first keeps the subtraction from wrapping.
    t->tooLarge = true;
    return 0;
  }
  const size_t needed = body.size() + n;
  if (needed > body.capacity())
  {
    // Growth is at least double the capacity, to keep appends amortised. Example: capacity 4096
    // and needed 5000 give 8192, which is later clipped to the cap.
    size_t target = std::max(needed, body.capacity() * 2);
    // Only for the first chunk, while nothing has been stored yet.
    if (body.empty())
    {
      // One allocation for an announced length instead of a series of reallocations,
      // each touching fresh pages.
      curl_off_t announced = -1;
      if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0)
        target = std::max(target, size_t(std::min<uint64_t>(uint64_t(announced), t->maxAnswer)));
    }
    // The clip keeps capacity at or below maxAnswer. After the check above, needed never exceeds
    // it, so the insert below fits without a further reallocation.
    body.reserve(size_t(std::min<uint64_t>(target, t->maxAnswer)));
  }
  body.insert(body.end(), data, data + n);
  return n;
}

// Host and port of a redirect target, resolved against the address being fetched.
bool redirect_target(CURL *curl, const std::string &location, std::string &host, std::string &port)
{
  // The Location is resolved against the URL libcurl is on now. A relative target such as "/next"
  // therefore inherits that URL's host and port.
  char *current = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
  CURLU *u = curl_url();
  if (!u)
    return false;
  // The second set on the same handle resolves location relative to the first URL; an absolute
  // location replaces it.
  bool ok = current && curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK;
  char *h = nullptr, *p = nullptr;
  if (ok && curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK)
  {
    host = h;
    port = p;
  }
  else
    ok = false;
  // curl_free takes null pointers, so both strings are freed on every path.
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

// Called once per header line, including the status lines of each response in a redirect chain.
// Each accepted line is appended to answerHeaders, so the headers of all hops end up concatenated.
size_t write_headers(char *data, size_t size, size_t count, void *user)
{
  Transfer *t = static_cast<Transfer *>(user);
  if (must_abort(t))
    return 0;
  const size_t n = size * count;
  if (vy_starts_with_no_case(std::string_view(data, n), "HTTP/"))
  {
    // The status is the number after the first space; "HTTP/1.1 302 Found" gives 302. A line
    // without a space gives 0, which turns the Location check off.
    const char *sp = static_cast<const char *>(memchr(data, ' ', n));
    t->status = sp ? strtol(sp + 1, nullptr, 10) : 0;
  }
  else if (t->guardHost && t->status >= 300 && t->status < 400 && vy_starts_with_no_case(std::string_view(data, n), "location:"))
  {
    // A request that carries credentials follows a redirect only within its host.
    std::string location = vy_trim(std::string(data + 9, n - 9));
    std::string host, port, curHost, curPort;
    char *current = nullptr;
    curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &current);
    if (!redirect_target(t->curl, location, host, port) || !current ||
        !redirect_target(t->curl, current, curHost, curPort) || !vy_equals_no_case(host, curHost) || port != curPort)
    {
      vy_log("Redirect of %s to another host refused", t->req->url.c_str());
      t->redirectRefused = true;
      // The return of 0 aborts the transfer with CURLE_WRITE_ERROR; the refused Location line is
      // not stored.
      return 0;
    }
  }
  t->req->answerHeaders.insert(t->req->answerHeaders.end(), data, data + n);
  return n;
}

// Installed only when the request has a callback. A non-zero return makes libcurl abort the
// transfer, so a stop request also ends a stalled download that delivers no data.
int progress(void *user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
  Transfer *t = static_cast<Transfer *>(user);
  if (!t || !t->req)
    return 0;
  if (t->req->isStopRequested())
  {
    log_terminated(t->req);
    return 1;
  }
  // dltotal stays 0 while the length is unknown, so percent stays 0. Example: 250 of 1000 bytes
  // gives 25.
  int percent = dltotal >= 1 ? int(double(dlnow) / double(dltotal) * 100.0) : 0;
  if (t->req->callback)
    t->req->callback->onProgress(t->req->url, percent);
  return 0;
}

// Installed only in verbose mode. Only informational text reaches the log; header and data dumps
// are dropped.
int debug(CURL *, curl_infotype type, char *data, size_t size, void *)
{
  if (type == CURLINFO_TEXT)
    vy_log_text(data, uint32_t(size));
  return 0;
}

// One counter shared by all threads that build multipart bodies, so two requests in the same
// second still draw different boundaries.
std::atomic<uint32_t> g_boundary_counter{0};
} // namespace

// --- pieces of the request --------------------------------------------------------

std::string vy_url_encode_form(const std::string &value)
{
  // ASCII letters and digits pass unchanged, a space becomes '+', and every other byte becomes %xx
  // in lower-case hex; "a b&" gives "a+b%26". The reserve covers the worst case of three output
  // bytes per input byte.
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value)
  {
    // isascii is tested first so that locale-dependent letters above 0x7f are always escaped.
    if (isascii(c) && isalnum(c))
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
    {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

// Joins the fields into name=value pairs separated by '&'. Only values are encoded; names are
// written as they stand. An empty fields gives an empty string.
std::string VyHttp::HttpReq::encodeFields() const
{
  std::string out;
  for (const auto &[name, value] : fields)
  {
    if (!out.empty())
      out += '&';
    out += name;
    out += '=';
    out += vy_url_encode_form(value);
  }
  return out;
}

void VyHttp::HttpReq::buildMultipart(const Parts &parts, Bytes &body, std::string &boundary)
{
  body.clear();
  // The boundary must not occur in any part: a value holding it would end its part
  // early and could smuggle in fields of its own.
  auto occurs = [&parts](const std::string &b) {
    for (const auto &[name, part] : parts)
      if (std::search(part.data.begin(), part.data.end(), b.begin(), b.end()) != part.data.end() ||
          part.fileName.find(b) != std::string::npos || name.find(b) != std::string::npos)
        return true;
    return false;
  };
  // A boundary given by the caller is tried first.
  while (boundary.empty() || occurs(boundary))
  {
    char b[32];
    // Each %08X writes eight hex digits, so a candidate has 24 characters and fits b with its
    // terminator. The loop draws again until no part holds the candidate.
    snprintf(b, sizeof(b), "%08X%08X%08X", uint32_t(time(nullptr)), uint32_t(uintptr_t(&body) & 0xffffffffu),
      g_boundary_counter.fetch_add(1) * 2654435761u);
    boundary = b;
  }
  auto add = [&body](const std::string &s) { body.insert(body.end(), s.begin(), s.end()); };
  for (const auto &[name, part] : parts)
  {
    // A part with a file name is sent as a binary file; a part without one is sent as a plain
    // field.
    if (!part.fileName.empty())
      add("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + part.fileName +
          "\"\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n");
    else
      add("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
    body.insert(body.end(), part.data.begin(), part.data.end());
    // The CRLF belongs to the next delimiter, so the part's own bytes go out unchanged.
    add("\r\n");
  }
  // The closing delimiter carries the trailing "--" that ends the body.
  add("--" + boundary + "--\r\n");
}

bool VyHttp::HttpReq::hasHeader(const std::string &name) const
{
  for (const auto &h : headers)
    if (vy_equals_no_case(h.first, name))
      return true;
  return false;
}

void VyHttp::HttpReq::removeHeader(const std::string &name)
{
  // erase returns the element after the one removed, so no entry is skipped; every matching header
  // is removed, not just the first.
  for (auto it = headers.begin(); it != headers.end();)
    it = vy_equals_no_case(it->first, name) ? headers.erase(it) : std::next(it);
}

bool VyHttp::HttpReq::carriesCredentials() const
{
  // Any custom header, client certificate or key counts, and so does a POST with content. A true
  // result turns on the same-host redirect guard in write_headers.
  return !headers.empty() || !clientCert.empty() || !clientKey.empty() ||
         (method == POST && (!fields.empty() || !parts.empty() || !body.empty()));
}

// Lines are split on CRLF. The trimmed text before the first colon is the key and the trimmed rest
// is the value; a line without a colon maps to an empty value. A later line overwrites an earlier
// one with the same key, so across redirect hops the last response wins. Keys keep their case.
std::map<std::string, std::string> vy_http_parse_headers(const VyHttp::Bytes &raw)
{
  std::map<std::string, std::string> map;
  std::string text(raw.begin(), raw.end());
  size_t pos = 0;
  // The <= lets a final line without CRLF be read. Example: "A: 1\r\n" yields "A: 1", then an
  // empty tail at pos 5, and the loop stops at pos 7.
  while (pos <= text.size())
  {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty())
      continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      map[vy_trim(line)] = std::string();
    else
      map[vy_trim(line.substr(0, colon))] = vy_trim(line.substr(colon + 1));
  }
  return map;
}

void vy_http_dump_body(const uint8_t *data, size_t length, const char *contentType)
{
  vy_log("=======");
  std::string media;
  // The media type is the Content-Type up to its first ';' with blanks dropped; "application/json;
  // charset=utf-8" gives "application/json".
  if (contentType)
    for (const char *p = contentType; *p && *p != ';'; ++p)
      if (*p != ' ' && *p != '\t')
        media += *p;
  size_t first = 0;
  while (first < length && isspace(data[first]))
    ++first;
  // A body whose first non-blank byte is '{' or '[' is logged as JSON even under another content
  // type or none.
  const bool looksJson = first < length && (data[first] == '{' || data[first] == '[');
  if (vy_equals_no_case(media, "application/json") || looksJson)
    vy_log_json(data, uint32_t(std::min<size_t>(length, UINT32_MAX)), vy_log_credential_keys,
      vy_log_credential_key_count);
  else
    // Other bodies may hold anything (form answers, tokens in plain text): only their
    // size is shown.
    vy_log("[%zu bytes of %s]", length, media.empty() ? "unknown type" : media.c_str());
  vy_log("=======");
}

// --- the transfer -----------------------------------------------------------------

void VyHttp::HttpReq::perform()
{
  // A stop asked before the handle exists ends here and reports the same code as the later stop
  // check.
  if (isStopRequested())
  {
    log_terminated(this);
    if (callback)
      callback->onError(url, 42);
    return;
  }
  vy_log("Sending %s request to %s", method_name(method), url.c_str());
  CURL *curl = curl_easy_init();
  if (!curl)
  {
    vy_log("Couldn't create CURL");
    if (callback)
      callback->onError(url, 2);
    return;
  }
  // s is a value of its own, so the whole transfer sees one set of settings.
  const VyHttp::Settings s = VyHttp::instance()->settings();

  Transfer t;
  t.req = this;
  t.curl = curl;
  t.maxAnswer = maxAnswerSize ? maxAnswerSize : s.maxAnswerSize;
  // This must run before the fields and body are cleared further down, because carriesCredentials
  // reads them.
  t.guardHost = carriesCredentials();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
  // &t lives on this stack frame; every callback runs inside curl_easy_perform below, while t is
  // still in scope.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &write_headers);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  // Redirects: a few, and only to https.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long(s.maxRedirects));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectTimeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(totalTimeout));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(s.lowSpeedLimit));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(lowSpeedTime));
  // libcurl refuses an answer whose announced size is over the cap before any body arrives.
  // write_body catches the rest, such as compressed or unannounced answers.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxAnswer));
  std::string agent = "vyplex2 lib";
  if (!s.userAgent.empty())
    agent += " / " + s.userAgent;
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  // An empty string accepts every encoding libcurl supports and has it decode the body, so
  // write_body counts decoded bytes against the cap.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");

  // Certificates: the host's bundle, else the bundle for every host.
  const std::string host = vy_url_host(url);
  auto ca = s.caFiles.find(host);
  if (ca == s.caFiles.end())
    ca = s.caFiles.find("*");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty path leaves libcurl's default bundle in place.
  if (ca != s.caFiles.end() && !ca->second.str().empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca->second.str().c_str());

  // Pinned addresses, else the pre-resolution.
  curl_slist *resolve = nullptr;
  // Pinned entries replace pre-resolution entirely. Pre-resolution runs only when DNS servers are
  // configured, and yields host:port:address lines for CURLOPT_RESOLVE.
  std::vector<std::string> entries = pinned;
  if (entries.empty() && !s.dnsServers.empty())
    entries = vy_http_preresolve({url}, s.dnsServers);
  // A failed append returns null. Keeping the old head means a failure drops only that one entry,
  // not the list built so far.
  for (const std::string &e : entries)
    if (curl_slist *next = curl_slist_append(resolve, e.c_str()))
      resolve = next;
  if (resolve)
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);

  // The client certificate and key go to libcurl from memory, never through a file.
  curl_blob certBlob{clientCert.data(), clientCert.size(), CURL_BLOB_NOCOPY};
  // With CURL_BLOB_NOCOPY, libcurl reads the request's own buffers, so clientCert and clientKey
  // must stay untouched until curl_easy_perform returns.
  curl_blob keyBlob{clientKey.data(), clientKey.size(), CURL_BLOB_NOCOPY};
  if (!clientCert.empty())
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certBlob);
  if (!keyPassword.empty())
    curl_easy_setopt(curl, CURLOPT_KEYPASSWD, keyPassword.c_str());
  if (!clientKey.empty())
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &keyBlob);

  if (callback)
  {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  }
  else
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

  std::set<std::string> headerSet;
  // headerSet is a std::set: duplicate lines collapse, and headers are sent sorted rather than in
  // insertion order.
  headerSet.insert("X-Client-Id: " + vy_machine_id());
  Bytes built;
  if (!parts.empty())
  {
    std::string boundary;
    // The boundary starts empty, so buildMultipart draws a fresh one. A Content-Type set by the
    // caller is removed so that only the multipart one is sent.
    buildMultipart(parts, built, boundary);
    headerSet.insert("Content-Type: multipart/form-data; boundary=" + boundary);
    removeHeader("Content-Type");
  }
  else if (!body.empty())
  {
    built = body;
    // For a raw body, a Content-Type set by the caller wins; otherwise application/octet-stream is
    // sent.
    if (!hasHeader("Content-Type"))
      headerSet.insert("Content-Type: application/octet-stream");
  }
  else
  {
    // With no parts and no body, the fields become the payload: the POST body, or for GET the
    // query string added below.
    std::string encoded = encodeFields();
    built.assign(encoded.begin(), encoded.end());
    if (method == POST)
    {
      headerSet.insert("Content-Type: application/x-www-form-urlencoded");
      removeHeader("Content-Type");
    }
  }
  // The inputs are emptied once copied into built, so performing the same object again sends no
  // payload unless it is refilled.
  parts.clear();
  body.clear();
  fields.clear();
  for (const auto &[name, value] : headers)
    headerSet.insert(name + ": " + value);
  curl_slist *headerList = nullptr;
  for (const std::string &line : headerSet)
    if (curl_slist *next = curl_slist_append(headerList, line.c_str()))
      headerList = next;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  std::string getUrl;
  switch (method)
  {
    case VyHttp::POST:
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // POSTFIELDS points into built, so built must outlive the perform call. An empty payload
      // still posts, with size 0.
      if (!built.empty())
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, built.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(built.size()));
      break;
    case VyHttp::GET:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      if (!built.empty())
      {
        getUrl = url + "?" + std::string(built.begin(), built.end());
        curl_easy_setopt(curl, CURLOPT_URL, getUrl.c_str());
      }
      break;
    case VyHttp::HEAD: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); break;
    default: break;
  }
  if (s.verbose)
  {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &debug);
  }

  // The stop flag is checked again after setup, which can include a pre-resolution wait.
  if (isStopRequested())
  {
    log_terminated(this);
    if (callback)
      callback->onError(url, 42);
  }
  else
  {
    CURLcode code = curl_easy_perform(curl);
    char *ip = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
    const char *address = ip ? ip : "";
    // A refusal by write_body surfaces only as a write error; tooLarge tells an over-cap body
    // apart from a stop.
    if (code == CURLE_WRITE_ERROR && t.tooLarge)
      code = CURLE_FILESIZE_EXCEEDED;
    // A write error from a refused redirect is not logged as a failure. The redirecting answer is
    // still logged and then reported as an error by the status branch.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.redirectRefused))
    {
      vy_log("Couldn't send request to %s (IP: %s). Error code %d (%s)", url.c_str(),
        *address ? address : "empty string", int(code), curl_easy_strerror(code));
      if (callback)
        callback->onError(url, int(code));
    }
    else
    {
      long status = 0;
      double total = 0;
      char *type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &total);
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      vy_log("%s loaded from IP %s with HTTP status code %d (%g seconds, %zu bytes %s):", url.c_str(),
        *address ? address : "(empty string)", int(status), total, answerBody.size(), type ? type : "");
      vy_http_dump_body(answerBody.data(), answerBody.size(), type);
      if (callback)
      {
        // Only a final 200 that no refused redirect cut short reaches onHeaders; onData follows
        // only when onHeaders returns true.
        if (status == 200 && !t.redirectRefused)
        {
          if (callback->onHeaders(url, vy_http_parse_headers(answerHeaders)))
            callback->onData(url, answerBody);
        }
        else
          callback->onError(url, 22);
      }
    }
  }
  curl_slist_free_all(headerList);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
}
