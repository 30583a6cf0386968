// The live view: serves a window's page to a browser on 127.0.0.1 and turns the browser's
// clicks, toggles, typing and selections into the same actions the driver raises.
//
// The page lives at http://127.0.0.1:<port>/<token>/ with a random token; requests with
// another Host, and WebSocket connections from another Origin, are refused. The first answer
// holds the page as it stands (styled from the first paint); the browser then gets the page
// over a WebSocket after every change and patches what changed, and asks for resources under
// /<token>/r/<url>, which the host's resource callback answers. Browser messages are parsed
// with a depth limit and checked member by member; frames with reserved bits end their
// connection; idle sockets are dropped after 5 s, quiet WebSockets are pinged, and at most 24
// WebSockets are open at once. When the view stops, every browser is told and stops taking
// input.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

struct mg_connection;
struct mg_context;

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
  explicit LiveView(Window *w) : w_(w) {}
  static int onRequest(mg_connection *conn, void *self);
  static int onWsConnect(const mg_connection *conn, void *self);
  static void onWsReady(mg_connection *conn, void *self);
  static int onWsData(mg_connection *conn, int bits, char *data, size_t length, void *self);
  static void onWsClose(const mg_connection *conn, void *self);
  int answer(mg_connection *conn);
  std::string firstPage();
  void sendPage(mg_connection *conn);
  int serveResource(mg_connection *conn, const std::string &url);
  void takeAction(std::string_view message);

  Window *w_;
  mg_context *ctx_ = nullptr;
  std::string token_, nonce_, url_, host_, origin_;
  std::mutex lock_;
  std::string page_;
  uint64_t version_ = 0;
  std::set<mg_connection *> conns_;
  size_t sockets_ = 0;  // WebSockets accepted, ready or not
};
}  // namespace uikit
