#include "platform/websocket/webSocketEndpoint.h"

#include "platform/websocket/connectionSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket.hpp>
#include <civetweb.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace websocket
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace
{
// Messages queued for a client that takes none of them end its connection past this many
// bytes.
constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
}  // namespace

struct Endpoint::Session final : Connection
{
  explicit Session(Endpoint &e) : endpoint(e) {}

  bool send(std::string text) override
  {
    if (io.get_executor().running_in_this_thread())
      return queue(std::move(text));
    asio::post(io, [this, text = std::move(text)]() mutable { queue(std::move(text)); });
    return true;
  }

  // Sends `last` (when not empty) after what is queued, then ends the connection without
  // waiting for the client's answer; within the write timeout in any case.
  void finish(std::string last)
  {
    asio::post(io, [this, last = std::move(last)]() mutable {
      if (!last.empty())
        queue(std::move(last));
      finishing = true;
      deadline.expires_after(endpoint.limits_.writeTimeout);
      deadline.async_wait([this](beast::error_code ec) {
        if (!ec)
          end();
      });
      writeNext();
    });
  }

  bool queue(std::string text)
  {
    if (ended || finishing)
      return false;
    queued += text.size();
    if (queued > kMaxQueuedBytes)
    {
      end();
      return false;
    }
    outgoing.push_back(std::move(text));
    writeNext();
    return true;
  }

  void writeNext()
  {
    if (writing || ended)
      return;
    if (outgoing.empty())
    {
      if (finishing)
        end();
      return;
    }
    writing = true;
    ws.text(true);
    ws.async_write(asio::buffer(outgoing.front()), [this](beast::error_code ec, size_t) {
      writing = false;
      queued -= outgoing.front().size();
      outgoing.pop_front();
      if (!ec)
      {
        writeNext();
        return;
      }
      const bool closed = ended || ec == beast::websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::broken_pipe || ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
      end();
      if (endpoint.events_.sendFailed)
        deliver([&] { endpoint.events_.sendFailed(*this, closed); });
    });
  }

  void read()
  {
    ws.async_read(incoming, [this](beast::error_code ec, size_t) {
      if (ec)
      {
        end();
        return;
      }
      if (!finishing && !ended)
      {
        const auto bytes = incoming.cdata();
        if (!deliver([&] {
              endpoint.events_.message(*this, std::string_view(static_cast<const char *>(bytes.data()), bytes.size()),
                ws.got_text());
            }))
          return;
      }
      incoming.consume(incoming.size());
      read();
    });
  }

  // Runs an event of the owner; one that throws ends the connection.
  template <typename F>
  bool deliver(F &&event)
  {
    try
    {
      event();
      return true;
    }
    catch (...)
    {
      end();
      return false;
    }
  }

  void end()
  {
    if (ended)
      return;
    ended = true;
    deadline.cancel();
    beast::error_code ec;
    ws.next_layer().shutdown(asio::socket_base::shutdown_both, ec);
    ws.next_layer().close(ec);
    // Beast's own timer would keep the session's thread until it fires; nothing that is
    // still pending matters once the connection ended.
    io.stop();
  }

  Endpoint &endpoint;
  // Declared first, destroyed last: what is posted to a connection that ended goes with it.
  asio::io_context io{1};
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
  asio::steady_timer deadline{io};
  beast::flat_buffer incoming;
  std::deque<std::string> outgoing;
  size_t queued = 0;
  bool writing = false, finishing = false, ended = false;
};

Endpoint::Endpoint(std::string path, EndpointLimits limits, EndpointEvents events) :
  path_(std::move(path)), limits_(limits), events_(std::move(events))
{
}

void Endpoint::open(const std::string &host)
{
  std::lock_guard<std::mutex> lock(lock_);
  host_ = host;
  origin_ = "http://" + host;
}

bool Endpoint::admit(const char *host, const char *origin)
{
  std::lock_guard<std::mutex> lock(lock_);
  // Only the server's own page may connect: another site in the same browser may not.
  if (closed_ || host_.empty() || !host || !origin || host_ != host || origin_ != origin)
    return false;
  if (admitted_ >= limits_.maxConnections)
    return false;
  ++admitted_;
  return true;
}

bool Endpoint::enter(Session *session)
{
  std::lock_guard<std::mutex> lock(lock_);
  if (closed_)
    return false;
  sessions_.insert(session);
  return true;
}

void Endpoint::leave(Session *session)
{
  std::lock_guard<std::mutex> lock(lock_);
  sessions_.erase(session);
  --admitted_;
}

int Endpoint::serve(mg_connection *conn)
{
  const mg_request_info *info = mg_get_request_info(conn);
  if (!info->local_uri_raw || path_ != info->local_uri_raw || std::strcmp(info->request_method, "GET") != 0)
    return 0;
  http::request<http::empty_body> request{http::verb::get, path_, 11};
  for (int i = 0; i < info->num_headers; ++i)
    request.insert(info->http_headers[i].name, info->http_headers[i].value);
  if (!beast::websocket::is_upgrade(request))
    return 0;
  struct Leave
  {
    Endpoint *endpoint;
    Session *session;
    ~Leave() { endpoint->leave(session); }
  };
  Session session(*this);
  if (!admit(mg_get_header(conn, "Host"), mg_get_header(conn, "Origin")))
  {
    mg_send_http_error(conn, 403, "%s", "Forbidden");
    return 403;
  }
  // Whatever happens from here on, the session leaves the open ones and its admission ends.
  Leave leave{this, &session};
  // The socket stays CivetWeb's, which closes it when this returns; the session works on a
  // copy. A client waits for the handshake's answer before it sends a frame, so nothing of
  // the WebSocket waits in CivetWeb's buffer.
  const int fd = connectionSocket(*info);
  const int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  beast::error_code ec;
  if (own >= 0)
    session.ws.next_layer().assign(asio::ip::tcp::v4(), own, ec);
  if (own < 0 || ec)
  {
    if (own >= 0)
      ::close(own);
    mg_send_http_error(conn, 500, "%s", "Internal Server Error");
    return 500;
  }
  session.ws.read_message_max(limits_.maxMessage);
  // Beast pings a connection quiet for half its idle time and drops it when nothing came in
  // all of it.
  session.ws.set_option(beast::websocket::stream_base::timeout{limits_.writeTimeout, 2 * limits_.quiet, true});
  session.ws.async_accept(request, [this, &session](beast::error_code accepted) {
    if (accepted || !enter(&session))
    {
      session.end();
      return;
    }
    if (events_.opened && !session.deliver([&] { events_.opened(session); }))
      return;
    session.read();
  });
  // A handler that throws (out of memory) ends the connection; CivetWeb never sees it.
  for (;;)
  {
    try
    {
      session.io.run();
      break;
    }
    catch (...)
    {
      session.end();
    }
  }
  return 101;
}

void Endpoint::broadcast(const std::string &text)
{
  std::lock_guard<std::mutex> lock(lock_);
  for (Session *s : sessions_)
    s->send(text);
}

void Endpoint::close(const std::string &farewell)
{
  std::lock_guard<std::mutex> lock(lock_);
  closed_ = true;
  for (Session *s : sessions_)
    s->finish(farewell);
}

size_t Endpoint::connections()
{
  std::lock_guard<std::mutex> lock(lock_);
  return sessions_.size();
}
}  // namespace websocket
