#include "platform/uikit/liveView.h"

#include "platform/uikit/events.h"
#include "platform/uikit/window.h"

#include <civetweb.h>
#include <json/json.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace uikit
{
namespace
{
std::string randomHex(size_t bytes)
{
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes)
  {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n <= 0)
      return {};
    got += size_t(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw)
  {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

std::string percentDecode(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
  {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
      return -1;
    };
    if (s[i] == '%' && i + 2 < s.size() + 0 && digit(s[i + 1]) >= 0 && digit(s[i + 2]) >= 0)
    {
      out.push_back(char(digit(s[i + 1]) * 16 + digit(s[i + 2])));
      i += 2;
    }
    else
      out.push_back(s[i]);
  }
  return out;
}

const char *mimeOf(const std::string &url)
{
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto ends = [&](const char *ext) {
    size_t n = std::strlen(ext);
    return path.size() >= n && asciiLower(path.substr(path.size() - n)) == ext;
  };
  if (ends(".css"))
    return "text/css";
  if (ends(".png"))
    return "image/png";
  if (ends(".jpg") || ends(".jpeg"))
    return "image/jpeg";
  if (ends(".gif"))
    return "image/gif";
  if (ends(".svg"))
    return "image/svg+xml";
  if (ends(".webp"))
    return "image/webp";
  if (ends(".woff2"))
    return "font/woff2";
  if (ends(".ttf"))
    return "font/ttf";
  return "application/octet-stream";
}

// The browser's half of the view: shows each page it is sent, keeps the focus and the caret
// across updates, and reports the user's actions by node id.
const char kClient[] = R"JS(
(() => {
  const ws = new WebSocket(`ws://${location.host}${location.pathname.replace(/\/+$/, '')}/ws`);
  let lastHead = null;
  ws.onmessage = (ev) => {
    const msg = JSON.parse(ev.data);
    if (msg.t !== 'page') return;
    const doc = new DOMParser().parseFromString(msg.html, 'text/html');
    const act = document.activeElement;
    const activeId = act && act.getAttribute ? act.getAttribute('data-uk') : null;
    let selStart = null, selEnd = null;
    try { selStart = act.selectionStart; selEnd = act.selectionEnd; } catch (e) {}
    if (doc.head.innerHTML !== lastHead) {
      lastHead = doc.head.innerHTML;
      document.head.replaceWith(document.adoptNode(doc.head));
    }
    // The edit being typed into stays as it is (the kit's copy of its text may lag a keystroke
    // behind); it takes every other attribute of the kit's copy.
    if (activeId && act.matches('textarea, input:not([type=checkbox]):not([type=radio])')) {
      const fresh = doc.body.querySelector(`[data-uk="${activeId}"]`);
      if (fresh) {
        for (const a of Array.from(act.attributes)) if (a.name !== 'value' && !fresh.hasAttribute(a.name)) act.removeAttribute(a.name);
        for (const a of Array.from(fresh.attributes)) if (a.name !== 'value') act.setAttribute(a.name, a.value);
        fresh.replaceWith(act);
      }
    }
    document.body.replaceWith(document.adoptNode(doc.body));
    document.documentElement.setAttribute('data-uk-version', String(msg.v));
    if (activeId) {
      const el = document.querySelector(`[data-uk="${activeId}"]`);
      if (el) { el.focus(); try { if (selStart !== null) el.setSelectionRange(selStart, selEnd); } catch (e) {} }
    }
  };
  const send = (o) => { if (ws.readyState === 1) ws.send(JSON.stringify(o)); };
  const idOf = (el) => {
    const n = el && el.closest ? el.closest('[data-uk]') : null;
    return n ? Number(n.getAttribute('data-uk')) : 0;
  };
  document.addEventListener('click', (ev) => {
    const el = ev.target;
    if (!(el instanceof Element)) return;
    if (el.matches('input[type=checkbox], input[type=radio]')) {
      ev.preventDefault();
      send({ t: 'toggle', id: idOf(el) });
      return;
    }
    if (el.closest('select')) return;
    if (!el.matches('input, textarea')) ev.preventDefault();
    send({ t: 'click', id: idOf(el) });
  }, true);
  document.addEventListener('input', (ev) => {
    const el = ev.target;
    if (el.matches('input, textarea') && !el.matches('input[type=checkbox], input[type=radio]'))
      send({ t: 'type', id: idOf(el), value: el.value });
  }, true);
  document.addEventListener('change', (ev) => {
    const el = ev.target;
    if (el.tagName === 'SELECT') send({ t: 'select', id: idOf(el), value: el.value });
  }, true);
})();
)JS";

Element *findByUid(Window *w, uint64_t uid)
{
  for (Element *n = w->root; n; n = nextInOrder(n, w->root))
    if (n->uid == uid && n->isElement())
      return n;
  return nullptr;
}
}  // namespace

std::unique_ptr<LiveView> LiveView::start(Window *w, uint16_t port)
{
  std::unique_ptr<LiveView> view(new LiveView(w));
  view->token_ = randomHex(16);
  view->nonce_ = randomHex(12);
  if (view->token_.empty() || view->nonce_.empty())
    return nullptr;
  std::string listen = "127.0.0.1:" + std::to_string(port);
  const char *options[] = {"listening_ports", listen.c_str(), "num_threads", "8", "websocket_timeout_ms", "86400000",
    "enable_websocket_ping_pong", "yes", nullptr};
  mg_callbacks callbacks{};
  view->ctx_ = mg_start(&callbacks, view.get(), options);
  if (!view->ctx_)
    return nullptr;
  mg_server_port ports[4]{};
  int n = mg_get_server_ports(view->ctx_, 4, ports);
  if (n < 1 || ports[0].port <= 0)
    return nullptr;
  std::string hostPort = "127.0.0.1:" + std::to_string(ports[0].port);
  view->host_ = hostPort;
  view->origin_ = "http://" + hostPort;
  view->url_ = view->origin_ + "/" + view->token_ + "/";
  std::string base = "/" + view->token_;
  mg_set_request_handler(view->ctx_, base.c_str(), &LiveView::onRequest, view.get());
  mg_set_websocket_handler(view->ctx_, (base + "/ws").c_str(), &LiveView::onWsConnect, &LiveView::onWsReady,
    &LiveView::onWsData, &LiveView::onWsClose, view.get());
  std::fprintf(stderr, "UI kit live view: %s\n", view->url_.c_str());
  return view;
}

LiveView::~LiveView()
{
  if (!ctx_)
    return;
  {
    std::lock_guard<std::mutex> lock(w_->resourceLock);
    w_->viewStopping = true;
  }
  w_->resourceArrived.notify_all();
  mg_stop(ctx_);
  std::lock_guard<std::mutex> lock(w_->resourceLock);
  w_->viewStopping = false;
}

uint32_t LiveView::clients()
{
  std::lock_guard<std::mutex> lock(lock_);
  return uint32_t(conns_.size());
}

void LiveView::publish(std::string page)
{
  std::lock_guard<std::mutex> lock(lock_);
  page_ = std::move(page);
  ++version_;
  for (mg_connection *c : conns_)
    sendPage(c);
}

void LiveView::sendPage(mg_connection *conn)
{
  Json::Value msg;
  msg["t"] = "page";
  msg["v"] = Json::UInt64(version_);
  msg["html"] = page_;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, msg);
  mg_lock_connection(conn);
  mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  mg_unlock_connection(conn);
}

int LiveView::onRequest(mg_connection *conn, void *self)
{
  auto *view = static_cast<LiveView *>(self);
  const char *host = mg_get_header(conn, "Host");
  if (!host || view->host_ != host)
  {
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  const mg_request_info *info = mg_get_request_info(conn);
  std::string uri = info->local_uri_raw ? info->local_uri_raw : "";
  std::string base = "/" + view->token_;
  if (uri.compare(0, base.size(), base) != 0 || std::strcmp(info->request_method, "GET") != 0)
  {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  std::string rest = uri.substr(base.size());
  if (rest.empty())
  {
    std::string location = base + "/";
    mg_printf(conn, "HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", location.c_str());
    return 302;
  }
  if (rest == "/")
  {
    std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>UI kit view</title><script nonce=\"" +
      view->nonce_ + "\">" + kClient + "</script></head><body></body></html>";
    std::string csp = "default-src 'self'; script-src 'nonce-" + view->nonce_ +
      "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' ws://" +
      view->host_ + "; object-src 'none'; frame-src 'none'; base-uri 'none'";
    mg_printf(conn,
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Security-Policy: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
      csp.c_str(), body.size());
    mg_write(conn, body.data(), body.size());
    return 200;
  }
  if (rest.compare(0, 3, "/r/") == 0)
    return view->serveResource(conn, percentDecode(rest.substr(3)));
  mg_send_http_error(conn, 404, "%s", "Not found");
  return 404;
}

int LiveView::serveResource(mg_connection *conn, const std::string &url)
{
  Window *w = w_;
  std::shared_ptr<const std::string> bytes = resource(w, url);
  if (!bytes)
  {
    // Not asked for by the page itself (a style sheet's image, say): ask the host the same way.
    w->post([w, url] {
      if (w->root)
        requestResource(w, url, nullptr);
    });
    std::unique_lock<std::mutex> lock(w->resourceLock);
    w->resourceArrived.wait_for(lock, std::chrono::seconds(5), [&] {
      if (w->viewStopping || w->resources.count(url))
        return true;
      for (auto &d : w->discarded)
        if (d == url)
          return true;
      return false;
    });
    auto it = w->resources.find(url);
    if (it != w->resources.end())
      bytes = it->second;
  }
  if (!bytes)
  {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", mimeOf(url),
    bytes->size());
  mg_write(conn, bytes->data(), bytes->size());
  return 200;
}

int LiveView::onWsConnect(const mg_connection *conn, void *self)
{
  auto *view = static_cast<LiveView *>(self);
  const char *origin = mg_get_header(conn, "Origin");
  const char *host = mg_get_header(conn, "Host");
  // Only the view's own page may connect: another site in the same browser may not.
  return origin && host && view->origin_ == origin && view->host_ == host ? 0 : 1;
}

void LiveView::onWsReady(mg_connection *conn, void *self)
{
  auto *view = static_cast<LiveView *>(self);
  std::lock_guard<std::mutex> lock(view->lock_);
  view->conns_.insert(conn);
  if (!view->page_.empty())
    view->sendPage(conn);
  view->w_->post([] {});  // a pumping host learns of the new browser at once
}

int LiveView::onWsData(mg_connection *, int bits, char *data, size_t length, void *self)
{
  auto *view = static_cast<LiveView *>(self);
  int opcode = bits & 0x0F;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
    return 0;
  if (opcode == MG_WEBSOCKET_OPCODE_TEXT && length <= (1u << 20))
    view->takeAction(std::string(data, length));
  return 1;
}

void LiveView::onWsClose(const mg_connection *conn, void *self)
{
  auto *view = static_cast<LiveView *>(self);
  std::lock_guard<std::mutex> lock(view->lock_);
  view->conns_.erase(const_cast<mg_connection *>(conn));
}

void LiveView::takeAction(const std::string &message)
{
  Json::Value msg;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(message.data(), message.data() + message.size(), &msg, &errors) || !msg.isObject())
    return;
  const Json::Value &t = msg["t"], &id = msg["id"], &value = msg["value"];
  if (!t.isString() || !id.isIntegral())
    return;
  std::string action = t.asString();
  uint64_t uid = id.asUInt64();
  std::string text = value.isString() ? value.asString() : std::string();
  Window *w = w_;
  w->post([w, action, uid, text] {
    Element *e = w->root ? findByUid(w, uid) : nullptr;
    if (!e)
      return;
    if (action == "click")
      userClick(w, e);
    else if (action == "toggle")
      userToggle(w, e);
    else if (action == "type")
      userType(w, e, text);
    else if (action == "select")
      userSelect(w, e, text);
  });
}
}  // namespace uikit
