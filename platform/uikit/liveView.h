// The live view: serves a window's page to a browser on 127.0.0.1 and turns the browser's
// clicks, toggles, typing and selections into the same actions the driver raises.
//
// The page lives at http://127.0.0.1:<port>/<token>/ with a random token; requests with
// another Host, and WebSocket connections from another Origin, are refused. The first answer
// holds the page as it stands (styled from the first paint); the browser then gets the page
// over a WebSocket after every change and patches what changed, and asks for resources under
// /<token>/r/<url>, which the host's resource callback answers. Browser messages are parsed
// with a depth limit and checked member by member; a message over 1 MiB ends its connection
// before its payload is read, and so do unmasked frames and frames with reserved bits (the
// WebSocket is served by websocket::Endpoint); idle sockets are dropped after 5 s, quiet
// WebSockets are pinged, and at most 24 WebSockets are open at once. When the view stops, every browser is told and stops taking
// input.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct mg_connection;
struct mg_context;

namespace websocket
{
class Endpoint;
}

namespace uikit
{
struct Window;

class LiveView
{
public:
  static std::unique_ptr<LiveView> start(Window *w, uint16_t port);
  ~LiveView();

  const std::string &url() const { return url_; }
  // Kit thread: the page changed; every connected browser gets it.
  void publish(std::string page);
  uint32_t clients();

private:
  explicit LiveView(Window *w);
  static int onBegin(mg_connection *conn);
  static int onRequest(mg_connection *conn, void *self);
  int answer(mg_connection *conn);
  std::string firstPage();
  // The page message of the page as it stands. Under lock_.
  std::string pageMessage() const;
  int serveResource(mg_connection *conn, const std::string &url);
  void takeAction(std::string_view message);

  Window *w_;
  mg_context *ctx_ = nullptr;
  std::string token_, nonce_, url_, host_, origin_;
  std::mutex lock_;
  std::string page_;
  uint64_t version_ = 0;
  std::unique_ptr<websocket::Endpoint> endpoint_;
};
}  // namespace uikit
