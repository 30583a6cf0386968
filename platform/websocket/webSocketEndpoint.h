// A WebSocket endpoint of a CivetWeb server on 127.0.0.1 whose connections Boost.Beast serves.
//
// CivetWeb reads each client frame whole into memory before its handler sees any of it (a frame
// may declare gigabytes), and it cannot tell whether a client masked its frames. So the
// server's begin_request callback hands the endpoint's upgrade requests over: the endpoint
// answers the handshake itself on the connection's socket and serves the WebSocket with Beast
// on that CivetWeb worker thread until it ends. A message over the endpoint's cap ends its
// connection as soon as a frame header declares it, before any of its payload is read; unmasked
// frames, frames with reserved bits, text that is not UTF-8 and the other faults of the
// protocol end the connection too. Only the server's own page may connect (Host and Origin are
// the server's own), at most maxConnections WebSockets are open at once, and a quiet WebSocket
// is pinged and dropped when nothing comes back either.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

struct mg_connection;

namespace websocket
{
// One open WebSocket.
class Connection
{
public:
  // Queues a text message: false when the connection has ended (the message is dropped). In
  // the connection's events, on its own thread; other threads send through
  // Endpoint::broadcast.
  virtual bool send(std::string text) = 0;

protected:
  ~Connection() = default;
};

// Called on the connection's own thread (its CivetWeb worker).
struct EndpointEvents
{
  std::function<void(Connection &)> opened;                                  // after the handshake
  std::function<void(Connection &, std::string_view message, bool text)> message;  // each whole message
  // A queued message could not be written: `closed` when the connection had closed, false for
  // another error. The connection ends.
  std::function<void(Connection &, bool closed)> sendFailed;
};

struct EndpointLimits
{
  size_t maxMessage = 1 << 20;  // bytes of one message, all its frames together
  size_t maxConnections = 16;   // WebSockets open at once, handshakes included
  // A WebSocket quiet this long is pinged; one from which nothing comes for as long again is
  // dropped.
  std::chrono::milliseconds quiet{10000};
  // The handshake's answer, and a farewell when the endpoint closes, must go out within this.
  std::chrono::milliseconds writeTimeout{5000};
};

class Endpoint
{
public:
  // `path`: the request path of the endpoint ("/<token>/ws").
  Endpoint(std::string path, EndpointLimits limits, EndpointEvents events);
  Endpoint(const Endpoint &) = delete;
  Endpoint &operator=(const Endpoint &) = delete;

  // Takes WebSockets whose Host is `host` ("127.0.0.1:<port>") and whose Origin is
  // "http://<host>". Until then every upgrade is refused.
  void open(const std::string &host);
  // From the server's begin_request callback: serves an upgrade request for the endpoint's
  // path on this thread until the WebSocket ends, and answers the status to report to
  // CivetWeb; 0 for any other request, which CivetWeb serves as usual.
  int serve(mg_connection *conn);
  // Sends a text message to every open WebSocket. Any thread.
  void broadcast(const std::string &text);
  // Ends every WebSocket, each after `farewell` when it is not empty, and takes no more. The
  // server's mg_stop then waits for their threads. Any thread.
  void close(const std::string &farewell = {});
  // WebSockets past their handshake.
  size_t connections();

private:
  struct Session;
  bool admit(const char *host, const char *origin);
  // A session past its handshake joins the open ones (false once the endpoint closed); every
  // admitted one leaves when it ends.
  bool enter(Session *session);
  void leave(Session *session);

  const std::string path_;
  const EndpointLimits limits_;
  const EndpointEvents events_;
  std::mutex lock_;
  std::string host_, origin_;
  bool closed_ = false;
  size_t admitted_ = 0;
  std::set<Session *> sessions_;
};
}  // namespace websocket
