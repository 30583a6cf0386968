// A plain socket client for the tests of the local web servers: raw HTTP requests, the
// WebSocket upgrade, client frames built by hand (masked or not, any first byte) and the
// server's frames read back. Everything waits on the socket with a deadline; nothing sleeps.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
class SocketClient
{
public:
  SocketClient(const char *address, int port)
  {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    connected = connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~SocketClient()
  {
    if (fd_ >= 0)
      close(fd_);
  }
  SocketClient(const SocketClient &) = delete;
  SocketClient &operator=(const SocketClient &) = delete;

  // False when the peer closed before it took everything (no SIGPIPE).
  bool send(const std::string &bytes)
  {
    for (size_t at = 0; at < bytes.size();)
    {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      at += size_t(n);
    }
    return true;
  }
  // Reads until `enough` holds on what came, the peer closes (`peerClosed`) or `waitMs` passed;
  // `whileWaiting` runs between short waits (a test that pumps its own thread's work).
  const std::string &readUntil(const std::function<bool(const std::string &)> &enough, int waitMs,
    const std::function<void()> &whileWaiting = nullptr)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!enough(got_) && !peerClosed && std::chrono::steady_clock::now() < end)
    {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, whileWaiting ? 5 : 100) > 0)
      {
        char buf[16384];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0)
          peerClosed = true;
        else
          got_.append(buf, size_t(n));
      }
      if (whileWaiting)
        whileWaiting();
    }
    return got_;
  }
  const std::string &got() const { return got_; }
  // Whether bytes wait on the socket now; nothing is read.
  bool readableNow() const
  {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Drops what came so far up to `n` bytes.
  void consume(size_t n) { got_.erase(0, n); }

  bool connected = false;
  bool peerClosed = false;

private:
  int fd_ = -1;
  std::string got_;
};

inline bool hasHeader(const std::string &s) { return s.find("\r\n\r\n") != std::string::npos; }

inline int httpStatus(const std::string &answer)
{
  if (answer.rfind("HTTP/1.1 ", 0) != 0)
    return 0;
  return atoi(answer.c_str() + 9);
}

inline std::string httpBody(const std::string &answer)
{
  size_t h = answer.find("\r\n\r\n");
  return h == std::string::npos ? std::string() : answer.substr(h + 4);
}

inline std::string upgradeRequest(const std::string &path, const std::string &host, const std::string &origin)
{
  return "GET " + path + " HTTP/1.1\r\nHost: " + host +
    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
    origin + "\r\n\r\n";
}

const unsigned char kClientMask[4] = {0x3c, 0xa5, 0x0f, 0x71};

// The head of a client frame that declares `length` bytes of payload (any length: a test may
// send less than it declares). `first` is the frame's first byte (FIN, reserved bits,
// opcode); clients mask their frames, and `masked` false leaves the mask out.
inline std::string clientFrameHead(uint64_t length, uint8_t first = 0x81, bool masked = true)
{
  std::string f;
  f.push_back(char(first));
  const uint8_t maskBit = masked ? 0x80 : 0;
  if (length < 126)
    f.push_back(char(maskBit | length));
  else if (length < 65536)
  {
    f.push_back(char(maskBit | 126));
    f.push_back(char(length >> 8));
    f.push_back(char(length & 0xFF));
  }
  else
  {
    f.push_back(char(maskBit | 127));
    for (int i = 7; i >= 0; --i)
      f.push_back(char((length >> (8 * i)) & 0xFF));
  }
  if (masked)
    f.append(reinterpret_cast<const char *>(kClientMask), 4);
  return f;
}

// A whole client frame with this payload.
inline std::string clientFrame(const std::string &payload, uint8_t first = 0x81, bool masked = true)
{
  std::string f = clientFrameHead(payload.size(), first, masked);
  for (size_t i = 0; i < payload.size(); ++i)
    f.push_back(masked ? char(payload[i] ^ kClientMask[i % 4]) : payload[i]);
  return f;
}

// Client frames that break the protocol, each carrying `message`: a server ends the
// connection and takes nothing of them. Reserved bits name an extension nobody agreed to, a
// client must mask its frames, and a text message must be UTF-8.
struct ClientBytes
{
  const char *what;
  std::string bytes;
};

inline std::vector<ClientBytes> faultyFrames(const std::string &message)
{
  return {
    {"reserved bit 1", clientFrame(message, 0xC1)},
    {"reserved bit 2", clientFrame(message, 0xA1)},
    {"reserved bit 3", clientFrame(message, 0x91)},
    {"unmasked", clientFrame(message, 0x81, false)},
    {"not UTF-8", clientFrame("\xff\xfe" + message)},
  };
}

// Messages longer than `cap` bytes, of which only the start is sent: a server that ends the
// connection at the frame header that declares too much never waits for the rest.
inline std::vector<ClientBytes> oversizedMessages(size_t cap)
{
  const std::string part(cap / 2 + cap / 8, 'x');
  return {
    {"a frame declaring 1,000 MB", clientFrameHead(uint64_t(1000) << 20) + std::string(65536, 'x')},
    {"a frame declaring the cap and a byte", clientFrameHead(cap + 1) + "{\"t\":"},
    {"a message of two frames over the cap together", clientFrame(part, 0x01) + clientFrameHead(part.size(), 0x80) + "xx"},
  };
}

// The first complete server frame at the start of `bytes`: its first byte, payload and length
// on the wire; false while incomplete.
struct ServerFrame
{
  uint8_t first = 0;
  std::string payload;
  size_t size = 0;
};

inline bool serverFrame(const std::string &bytes, ServerFrame &frame)
{
  if (bytes.size() < 2)
    return false;
  size_t len = uint8_t(bytes[1]) & 0x7F, at = 2;
  if (len == 126)
  {
    if (bytes.size() < 4)
      return false;
    len = (size_t(uint8_t(bytes[2])) << 8) | uint8_t(bytes[3]);
    at = 4;
  }
  else if (len == 127)
  {
    if (bytes.size() < 10)
      return false;
    len = 0;
    for (int i = 2; i < 10; ++i)
      len = (len << 8) | uint8_t(bytes[i]);
    at = 10;
  }
  if (bytes.size() < at + len)
    return false;
  frame.first = uint8_t(bytes[0]);
  frame.payload = bytes.substr(at, len);
  frame.size = at + len;
  return true;
}
}  // namespace testsupport
