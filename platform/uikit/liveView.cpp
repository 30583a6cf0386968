/*
 * Serves a window's page to a browser on a loopback port and carries the user's actions back.
 * start opens a CivetWeb server whose paths all sit under a random token. A GET of the token path
 * returns the current page with the client script appended, and the WebSocket under it receives
 * each later page from publish as a versioned JSON message. The page's resources come through /r/,
 * waiting on the window until the host supplies them, with style sheets rewritten by
 * viewStyleText. Actions from the browser are parsed and posted to the window's thread, where the
 * target node is found by uid.
 */
#include "platform/uikit/liveView.h"

#include "platform/uikit/events.h"
#include "platform/uikit/serializer.h"
#include "platform/uikit/viewMessage.h"
#include "platform/uikit/window.h"
#include "platform/websocket/guardedCallback.h"
#include "platform/websocket/randomHexToken.h"
#include "platform/websocket/webSocketEndpoint.h"

#include <civetweb.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace uikit
{
namespace
{
// Decodes %XX escapes: "a%20b" becomes "a b". A '%' without two hex digits after it is copied as
// it stands, and '+' stays '+'.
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
    // Requiring i + 2 < size means both digits exist, so a "%4" at the very end is kept literally.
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

// Picks a content type from the path's extension, ignoring case, the query and the fragment:
// "img/A.PNG?x=1" gives image/png, and anything unknown gives application/octet-stream.
const char *mimeOf(const std::string &url)
{
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto ends = [&](const char *ext) {
    size_t n = std::strlen(ext);
    // Lowering only the last n characters makes ".CSS" and ".css" compare equal.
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

// The browser's half of the view. It patches the document it shows to each page it is sent,
// changing only what changed, so that the element under the pointer (a button being pressed)
// and the edit being typed into stay the same nodes; it reports the user's actions by node id.
// The page may hold elements named like the document's own members (an <img name="head">
// turns document.head into that image), so the view reaches the DOM only through the
// prototypes' own functions and getters, taken before any of the page exists. Nodes of the
// view itself carry "data-uk-own" and are never patched away.
const char kClient[] = R"JS(
(() => {
  'use strict';
  const desc = (proto, name) => Object.getOwnPropertyDescriptor(proto, name);
  const getter = (proto, name) => { const g = desc(proto, name).get; return (o) => g.call(o); };
  const setter = (proto, name) => { const s = desc(proto, name).set; return (o, v) => s.call(o, v); };
  const method = (proto, name) => { const f = desc(proto, name).value; return (o, ...a) => f.apply(o, a); };
  const D = Document.prototype, E = Element.prototype, N = Node.prototype;
  const headOf = getter(D, 'head'), bodyOf = getter(D, 'body'), rootOf = getter(D, 'documentElement');
  const activeOf = getter(D, 'activeElement'), adopt = method(D, 'adoptNode'), create = method(D, 'createElement');
  const byTag = method(D, 'getElementsByTagName');
  const listen = method(EventTarget.prototype, 'addEventListener');
  const getAttr = method(E, 'getAttribute'), setAttr = method(E, 'setAttribute');
  const hasAttr = method(E, 'hasAttribute'), removeAttr = method(E, 'removeAttribute');
  const attrsOf = getter(E, 'attributes'), tagOf = getter(E, 'tagName');
  const closest = method(E, 'closest'), matches = method(E, 'matches');
  const typeOf = getter(N, 'nodeType'), kidsOf = getter(N, 'childNodes'), firstOf = getter(N, 'firstChild');
  const nextOf = getter(N, 'nextSibling'), textOf = getter(N, 'textContent'), setText = setter(N, 'textContent');
  const valueOf = getter(N, 'nodeValue'), setValue = setter(N, 'nodeValue');
  const insert = method(N, 'insertBefore'), remove = method(N, 'removeChild'), append = method(N, 'appendChild');
  const focus = method(HTMLElement.prototype, 'focus');
  const parse = ((p) => (html) => p.parseFromString(html, 'text/html'))(new DOMParser());
  const fromJson = JSON.parse, toJson = JSON.stringify, doc = document, Socket = WebSocket;
  const ELEMENT = 1;

  const uidOf = (n) => typeOf(n) === ELEMENT ? getAttr(n, 'data-uk') : null;
  const isOwn = (n) => typeOf(n) === ELEMENT && hasAttr(n, 'data-uk-own');
  const isEdit = (n) => typeOf(n) === ELEMENT &&
    matches(n, 'textarea, input:not([type=checkbox]):not([type=radio])');

  function patchAttributes(cur, next, keepValue) {
    for (const a of Array.from(attrsOf(cur)))
      if (!hasAttr(next, a.name) && !(keepValue && a.name === 'value')) removeAttr(cur, a.name);
    for (const a of Array.from(attrsOf(next)))
      if (getAttr(cur, a.name) !== a.value && !(keepValue && a.name === 'value')) setAttr(cur, a.name, a.value);
  }

  // The live state of controls follows the kit's copy, except the edit being typed into (the
  // kit's copy of its text may lag a keystroke behind).
  function patchControl(cur, active) {
    const tag = tagOf(cur);
    if (tag === 'INPUT') {
      if (matches(cur, '[type=checkbox], [type=radio]')) cur.checked = hasAttr(cur, 'checked');
      else if (cur !== active && cur.value !== (getAttr(cur, 'value') ?? '')) cur.value = getAttr(cur, 'value') ?? '';
    } else if (tag === 'TEXTAREA' && cur !== active) {
      if (cur.value !== textOf(cur)) cur.value = textOf(cur);
    } else if (tag === 'OPTION') {
      cur.selected = hasAttr(cur, 'selected');
    }
  }

  function patchNode(cur, next, active) {
    if (typeOf(cur) !== ELEMENT) {
      if (valueOf(cur) !== valueOf(next)) setValue(cur, valueOf(next));
      return;
    }
    const typing = cur === active && isEdit(cur);
    patchAttributes(cur, next, typing);
    if (!(typing && tagOf(cur) === 'TEXTAREA')) patchChildren(cur, next, active);
    patchControl(cur, active);
  }

  // Children are matched by node id (elements) or by kind at the same place (texts): a
  // matched node stays and is patched, the others come from the new page.
  function patchChildren(cur, next, active) {
    const byUid = new Map();
    for (const c of Array.from(kidsOf(cur))) { const u = uidOf(c); if (u !== null) byUid.set(u, c); }
    let at = firstOf(cur);
    for (const n of Array.from(kidsOf(next))) {
      while (at && isOwn(at)) at = nextOf(at);
      const u = uidOf(n);
      let match = null;
      if (u !== null) {
        const c = byUid.get(u);
        if (c && tagOf(c) === tagOf(n)) { match = c; byUid.delete(u); }
      } else if (at && typeOf(at) === typeOf(n) && uidOf(at) === null) {
        match = at;
      }
      if (!match) { insert(cur, adopt(doc, n), at); continue; }
      if (match === at) at = nextOf(at);
      else insert(cur, match, at);
      patchNode(match, n, active);
    }
    while (at) { const after = nextOf(at); if (!isOwn(at)) remove(cur, at); at = after; }
  }

  function show(html) {
    const page = parse(html);
    const active = activeOf(doc);
    let selStart = null, selEnd = null;
    try { selStart = active.selectionStart; selEnd = active.selectionEnd; } catch (e) {}
    const activeId = active && typeOf(active) === ELEMENT ? getAttr(active, 'data-uk') : null;
    const root = rootOf(doc), nextRoot = rootOf(page);
    for (const a of Array.from(attrsOf(nextRoot))) if (getAttr(root, a.name) !== a.value) setAttr(root, a.name, a.value);
    for (const [cur, next] of [[headOf(doc), headOf(page)], [bodyOf(doc), bodyOf(page)]]) {
      patchAttributes(cur, next, false);
      patchChildren(cur, next, active);
    }
    if (activeId && activeOf(doc) !== active) {
      const el = byId(activeId);
      if (el) { focus(el); try { if (selStart !== null) el.setSelectionRange(selStart, selEnd); } catch (e) {} }
    }
  }

  const byId = (uid) => {
    for (const el of Array.from(byTag(doc, '*')))
      if (getAttr(el, 'data-uk') === uid) return el;
    return null;
  };

  // Runs after every page shown (the window's size may have changed).
  let afterShow = () => {};

  // Once the launcher is gone the view says so and takes no more input.
  let ended = false;
  function end(text) {
    if (ended) return;
    ended = true;
    const note = create(doc, 'div');
    setAttr(note, 'data-uk-own', '');
    setAttr(note, 'id', 'uk-ended');
    setAttr(note, 'role', 'alert');
    setAttr(note, 'style', 'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;' +
      'justify-content:center;background:rgba(0,0,0,.6);color:#fff;font:16px sans-serif;cursor:default');
    setText(note, text);
    const body = bodyOf(doc);
    for (const c of Array.from(kidsOf(body))) if (typeOf(c) === ELEMENT && !isOwn(c)) setAttr(c, 'inert', '');
    append(body, note);
  }

  const ws = new Socket(`ws://${location.host}${location.pathname.replace(/\/+$/, '')}/ws`);
  let opened = false;
  ws.onopen = () => { opened = true; };
  ws.onclose = () => end(opened ? 'The launcher has quit: this view takes no more input.'
                                : 'This view could not reach the launcher.');
  ws.onmessage = (ev) => {
    if (ended) return;
    const msg = fromJson(ev.data);
    if (msg.t === 'bye') { end('The launcher has quit: this view takes no more input.'); ws.close(); return; }
    if (msg.t !== 'page') return;
    show(msg.html);
    setAttr(rootOf(doc), 'data-uk-version', String(msg.v));
    afterShow();
  };
  const send = (o) => { if (!ended && ws.readyState === 1) ws.send(toJson(o)); };
  const idOf = (el) => {
    const n = el && typeOf(el) === ELEMENT ? closest(el, '[data-uk]') : null;
    return n ? Number(getAttr(n, 'data-uk')) : 0;
  };
  listen(doc, 'click', (ev) => {
    const el = ev.target;
    if (!(el instanceof Element)) return;
    if (ended) { ev.preventDefault(); return; }
    if (matches(el, 'input[type=checkbox], input[type=radio]')) {
      ev.preventDefault();
      send({ t: 'toggle', id: idOf(el) });
      return;
    }
    if (closest(el, 'select')) return;
    if (!matches(el, 'input, textarea')) ev.preventDefault();
    send({ t: 'click', id: idOf(el) });
  }, true);
  // The view opens nothing itself: a middle click, which would open a link in a new tab, is
  // cancelled, and on a link it counts as a click (the launcher decides what a link does), as a
  // click with Ctrl, Shift or Cmd held does above.
  listen(doc, 'auxclick', (ev) => {
    ev.preventDefault();
    const el = ev.target;
    if (!ended && ev.button === 1 && el instanceof Element && closest(el, 'a[href], area[href]'))
      send({ t: 'click', id: idOf(el) });
  }, true);
  listen(doc, 'input', (ev) => {
    const el = ev.target;
    if (el instanceof Element && isEdit(el)) send({ t: 'type', id: idOf(el), value: el.value });
  }, true);
  listen(doc, 'change', (ev) => {
    const el = ev.target;
    if (el instanceof Element && tagOf(el) === 'SELECT') send({ t: 'select', id: idOf(el), value: el.value });
  }, true);

  // The window the host fitted (its frame style gives its size) is shown whole and centred: a
  // browser narrower than the window and a margin on each side zooms it out, but no further
  // than keeps the page's smallest text at MIN_TEXT_PX; a browser narrower than that scrolls
  // sideways. (The root's zoom applies to its own margins too.)
  const zoomStyle = create(doc, 'style');
  setAttr(zoomStyle, 'data-uk-own', '');
  append(headOf(doc), zoomStyle);
  const computed = getComputedStyle, win = window;
  const MIN_TEXT_PX = 11;
  const boxesOf = method(E, 'getClientRects');
  // The smallest font size of the page's elements on show, unzoomed (Infinity when none shows).
  // Elements count without their text too: a line that fills in later (a progress line) does
  // not change the zoom when it does.
  function smallestFont() {
    let smallest = Infinity;
    for (const el of Array.from(byTag(doc, '*'))) {
      if (!closest(el, 'body') || closest(el, '[data-uk-own]') || boxesOf(el).length === 0) continue;
      const style = computed(el);
      const size = parseFloat(style.fontSize);
      if (style.visibility === 'visible' && size > 0 && size < smallest) smallest = size;
    }
    return smallest;
  }
  let zoomShown = '';
  function fitWindow() {
    const frame = computed(rootOf(doc));
    const width = parseFloat(frame.getPropertyValue('--uk-window-width'));
    const height = parseFloat(frame.getPropertyValue('--uk-window-height'));
    let text = '';
    if (width > 0 && height > 0) {
      const room = win.innerWidth - 2 * 16;
      let zoom = room < width ? Math.max(room, 80) / width : 1;
      if (zoom < 1) zoom = Math.min(1, Math.max(zoom, MIN_TEXT_PX / smallestFont()));
      const margin = Math.max(16, (win.innerHeight - height * zoom) / 2) / zoom;
      text = `html { zoom: ${zoom} !important; margin-top: ${margin}px !important; margin-bottom: ${margin}px !important }`;
      // Wider than the browser: the frame keeps its margin on the left, and the page scrolls.
      if (width * zoom > room) text += ` html { margin-left: ${16 / zoom}px !important }`;
    }
    if (text !== zoomShown) { zoomShown = text; setText(zoomStyle, text); }
  }
  listen(win, 'resize', fitWindow);
  fitWindow();
  afterShow = fitWindow;
})();
)JS";

// Walks the tree from the root in document order, so the cost grows with the page's size; a node
// with the uid that is not an element is passed over. Returns null once the element has left the
// page.
Element *findByUid(Window *w, uint64_t uid)
{
  for (Element *n = w->root; n; n = nextInOrder(n, w->root))
    if (n->uid == uid && n->isElement())
      return n;
  return nullptr;
}

// Connections from a browser may hold a worker each (a WebSocket for as long as its tab is
// open, an idle socket a browser opened ahead of need until the request timeout): the view has
// workers for many of both, drops a socket that sends no request in time, and takes at most
// kMaxBrowsers WebSockets at once.
constexpr const char *kWorkers = "64";
// How long CivetWeb waits for a request on a connection before dropping it.
constexpr const char *kRequestTimeoutMs = "5000";
// A WebSocket quiet this long is pinged; one that answers no ping either is dropped.
constexpr auto kWebSocketQuiet = std::chrono::milliseconds(10000);
// Handed to the endpoint as its connection limit in start.
constexpr size_t kMaxBrowsers = 24;
// The browser's messages are a few hundred bytes; typed text makes them longer. A message
// declared longer ends its connection before any of it is read.
constexpr size_t kMaxMessage = size_t(1) << 20;

// A printf format into which answer fills the Content-Security-Policy and the body length. The
// page is never cached and each connection closes after it.
const char kPageHeaders[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                            "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                            "Content-Security-Policy: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n";

using websocket::guarded;
}  // namespace

LiveView::LiveView(Window *w) : w_(w) {}

// Returns null when no token or nonce could be made, when the server does not start or when it
// reports no port. The token is the first segment of every served path, and the nonce is the only
// one the page's script-src allows, so only the view's own script tag runs.
std::unique_ptr<LiveView> LiveView::start(Window *w, uint16_t port)
{
  std::unique_ptr<LiveView> view(new LiveView(w));
  view->token_ = websocket::randomHexToken(16);
  view->nonce_ = websocket::randomHexToken(12);
  if (view->token_.empty() || view->nonce_.empty())
    return nullptr;
  LiveView *self = view.get();
  websocket::EndpointEvents events;
  // A newly opened browser gets the current page at once. Holding lock_ means it gets either the
  // page before a concurrent publish or the one after it; before any publish it gets nothing.
  events.opened = [self](websocket::Connection &c) {
    std::lock_guard<std::mutex> lock(self->lock_);
    if (!self->page_.empty())
      c.send(self->pageMessage());
    self->w_->post([] {});  // a pumping host learns of the new browser at once
  };
  // Binary frames are ignored; text frames are parsed as actions.
  events.message = [self](websocket::Connection &, std::string_view message, bool text) {
    if (text)
      self->takeAction(message);
  };
  websocket::EndpointLimits limits;
  limits.maxMessage = kMaxMessage;
  limits.maxConnections = kMaxBrowsers;
  limits.quiet = kWebSocketQuiet;
  // The WebSocket path sits under the token, which matches the client's location.pathname with a
  // trailing "/ws".
  view->endpoint_ = std::make_unique<websocket::Endpoint>("/" + view->token_ + "/ws", limits, std::move(events));
  // Listens on loopback only. The port actually bound is read back below and is the one used in
  // the URLs and the Host check.
  std::string listen = "127.0.0.1:" + std::to_string(port);
  const char *options[] = {"listening_ports", listen.c_str(), "num_threads", kWorkers, "request_timeout_ms",
    kRequestTimeoutMs, nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = &LiveView::onBegin;
  // The LiveView becomes CivetWeb's user data, which onBegin reads back from each connection's
  // context.
  view->ctx_ = mg_start(&callbacks, view.get(), options);
  if (!view->ctx_)
    return nullptr;
  mg_server_port ports[4]{};
  int n = mg_get_server_ports(view->ctx_, 4, ports);
  if (n < 1 || ports[0].port <= 0)
    return nullptr;
  // host_ is the exact Host header value that answer accepts and the only WebSocket origin the
  // page's policy allows.
  std::string hostPort = "127.0.0.1:" + std::to_string(ports[0].port);
  view->host_ = hostPort;
  view->origin_ = "http://" + hostPort;
  view->url_ = view->origin_ + "/" + view->token_ + "/";
  // Every path goes to answer, but onBegin sees each request first and can take the WebSocket.
  mg_set_request_handler(view->ctx_, "/", &LiveView::onRequest, view.get());
  view->endpoint_->open(hostPort);
  std::fprintf(stderr, "UI kit live view: %s\n", view->url_.c_str());
  return view;
}

// Without a running server there is nothing to stop or release.
LiveView::~LiveView()
{
  if (!ctx_)
    return;
  {
    // Setting viewStopping under resourceLock and notifying releases any serveResource still
    // waiting, so its worker can finish before mg_stop waits on it.
    std::lock_guard<std::mutex> lock(w_->resourceLock);
    w_->viewStopping = true;
  }
  w_->resourceArrived.notify_all();
  // Every browser learns that the page has ended before the connections close.
  endpoint_->close("{\"t\":\"bye\"}");
  // mg_stop waits for the worker threads; viewStopping is cleared only afterwards, so a later view
  // of the same window starts with it false.
  mg_stop(ctx_);
  std::lock_guard<std::mutex> lock(w_->resourceLock);
  w_->viewStopping = false;
}

// The number of open WebSockets, as the endpoint counts them.
uint32_t LiveView::clients() { return uint32_t(endpoint_->connections()); }

// Each page gets the next version, which the client writes into data-uk-version. Page and version
// change together under lock_, so a browser connecting at the same moment sees a consistent pair.
void LiveView::publish(std::string page)
{
  std::lock_guard<std::mutex> lock(lock_);
  page_ = std::move(page);
  ++version_;
  endpoint_->broadcast(pageMessage());
}

// Compact JSON {t:"page", v, html}; both callers hold lock_ while it reads page_ and version_.
std::string LiveView::pageMessage() const
{
  Json::Value msg;
  msg["t"] = "page";
  msg["v"] = Json::UInt64(version_);
  msg["html"] = page_;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, msg);
}

std::string LiveView::firstPage()
{
  // The page as it stands, so that the browser shows it styled from the first paint (its style
  // sheets in the head hold the first paint back until they arrived); the WebSocket brings
  // every change after it. The view's own script comes last, behind the page.
  std::string page;
  {
    std::lock_guard<std::mutex> lock(lock_);
    page = page_;
  }
  // Before any publish, an empty page with a title is served.
  if (page.empty())
    page = "<!DOCTYPE html><html><head><title>UI kit view</title></head><body></body></html>";
  // The icon and script are appended after the page's markup; data-uk-own keeps the client's
  // patcher from removing them when later pages arrive.
  return page + "<link rel=\"icon\" href=\"data:,\" data-uk-own><script data-uk-own nonce=\"" + nonce_ + "\">" +
    kClient + "</script>";
}

int LiveView::onBegin(mg_connection *conn)
{
  // The view's WebSocket is the endpoint's; CivetWeb serves every other request.
  auto *view = static_cast<LiveView *>(mg_get_user_data(mg_get_context(conn)));
  // A begin_request result of 0 leaves the request to CivetWeb and to the handler set in start.
  return guarded([&] { return view->endpoint_->serve(conn); }, 0);
}

int LiveView::onRequest(mg_connection *conn, void *self)
{
  return guarded([&] { return static_cast<LiveView *>(self)->answer(conn); }, 500);
}

// Routes by the path under the token: the bare token redirects to token/, token/ gets the page,
// token/r/<url> gets a resource, and every other path gets 404.
int LiveView::answer(mg_connection *conn)
{
  const char *host = mg_get_header(conn, "Host");
  // Only the exact host:port bound in start passes; a request naming any other host, even one for
  // the same address, gets 403.
  if (!host || host_ != host)
  {
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  const mg_request_info *info = mg_get_request_info(conn);
  std::string uri = info->local_uri_raw ? info->local_uri_raw : "";
  if (uri == "/favicon.ico")
  {
    // A browser asks for it on its own; the page has none.
    mg_printf(conn, "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    return 204;
  }
  std::string base = "/" + token_;
  // Only the prefix is compared, so "/<token>x" passes here and then falls through to the final
  // 404; only GET is served.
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
    std::string body = firstPage();
    // Only the script carrying the nonce may run; inline styles and data: images and fonts are
    // allowed, and connections may go only to this host's WebSocket.
    std::string csp = "default-src 'self'; script-src 'nonce-" + nonce_ +
      "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' ws://" + host_ +
      "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
    mg_printf(conn, kPageHeaders, csp.c_str(), body.size());
    mg_write(conn, body.data(), body.size());
    return 200;
  }
  if (rest.compare(0, 3, "/r/") == 0)
    return serveResource(conn, percentDecode(rest.substr(3)));
  mg_send_http_error(conn, 404, "%s", "Not found");
  return 404;
}

// Serves the bytes the window holds for url. When it holds none, this worker posts a request to
// the window's thread and blocks for up to five seconds, until the bytes arrive, the url is
// discarded or the view stops.
int LiveView::serveResource(mg_connection *conn, const std::string &url)
{
  Window *w = w_;
  std::shared_ptr<const std::string> bytes = resource(w, url);
  if (!bytes)
  {
    // Not asked for by the page itself (a style sheet's image, say): ask the host the same way.
    w->post([w, url] {
      // By the time the posted task runs, the window may no longer have a page.
      if (w->root)
        requestResource(w, url, nullptr);
    });
    std::unique_lock<std::mutex> lock(w->resourceLock);
    // The predicate is checked again on every wake and at the timeout; a url listed in discarded
    // ends the wait, and the request then gets 404.
    w->resourceArrived.wait_for(lock, std::chrono::seconds(5), [&] {
      if (w->viewStopping || w->resources.count(url))
        return true;
      for (auto &d : w->discarded)
        if (d == url)
          return true;
      return false;
    });
    // Looked up again under the lock after the wait, whatever ended it.
    auto it = w->resources.find(url);
    if (it != w->resources.end())
      bytes = it->second;
  }
  if (!bytes)
  {
    mg_send_http_error(conn, 404, "%s", "Not found");
    return 404;
  }
  const char *mime = mimeOf(url);
  std::string css;
  if (std::strcmp(mime, "text/css") == 0)
  {
    // Style sheets are served as rewritten by viewStyleText. The aliasing shared_ptr owns nothing
    // and points at the local css, which lives until the write below has finished.
    css = viewStyleText(*bytes);
    bytes = std::shared_ptr<const std::string>(std::shared_ptr<void>(), &css);
  }
  // nosniff keeps the browser to the type that mimeOf chose.
  mg_printf(conn,
    "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\nContent-Length: %zu\r\n"
    "Connection: close\r\n\r\n",
    mime, bytes->size());
  mg_write(conn, bytes->data(), bytes->size());
  return 200;
}

// Runs on a server thread. The message is parsed here, but the lookup by uid and the action itself
// run in a task posted to the window. A malformed message, or one whose node has left the page
// since it was shown, does nothing.
void LiveView::takeAction(std::string_view message)
{
  std::optional<ViewAction> action = parseViewAction(message);
  if (!action)
    return;
  Window *w = w_;
  w->post([w, a = std::move(*action)] {
    // A null root means the window no longer has a page; the uid is looked up against the tree as
    // it stands when the task runs.
    Element *e = w->root ? findByUid(w, a.uid) : nullptr;
    if (!e)
      return;
    switch (a.kind)
    {
      case ViewAction::Kind::Click: userClick(w, e); break;
      case ViewAction::Kind::Toggle: userToggle(w, e); break;
      case ViewAction::Kind::Type: userType(w, e, a.value); break;
      case ViewAction::Kind::Select: userSelect(w, e, a.value); break;
    }
  });
}
}  // namespace uikit
