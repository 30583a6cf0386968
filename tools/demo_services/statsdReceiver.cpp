/*
 * Listens for statsd datagrams on a UDP loopback socket. start() binds to a port the system picks,
 * opens a wake pipe and, when a log path is given, the log file in append mode, then runs run() on
 * a thread. run() waits on both the socket and the pipe, splits each datagram into lines, counts
 * the non-empty ones and appends them to the log. stop() writes one byte to the pipe, joins the
 * thread and closes every descriptor, so it must follow start() for the thread to end.
 */
#include "tools/demo_services/statsdReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool StatsdReceiver::start()
{
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // On an early false, descriptors already opened stay set, and stop(), which the destructor also
  // calls, closes them.
  if (socket_ < 0 || pipe2(wake_, O_CLOEXEC) != 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // sin_port stays 0 from the zeroed struct, so the system picks the port and getsockname reads it
  // back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  if (!logPath_.empty())
  {
    // "a" appends to the file; the "e" flag sets close-on-exec, matching the socket and the pipe.
    log_ = std::fopen(logPath_.c_str(), "ae");
    if (!log_)
      return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void StatsdReceiver::stop()
{
  if (thread_.joinable())
  {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int *fd : {&socket_, &wake_[0], &wake_[1]})
    if (*fd >= 0)
    {
      close(*fd);
      *fd = -1;
    }
  if (log_)
    std::fclose(log_);
  log_ = nullptr;
}

void StatsdReceiver::run()
{
  // 65536 bytes holds any UDP payload, so a datagram is never cut short.
  char buf[65536];
  for (;;)
  {
    pollfd p[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(p, 2, -1) < 0)
      continue;
    // The wake pipe is checked before the socket, so stop() ends the loop even while datagrams are
    // waiting.
    if (p[1].revents)
      return;
    ssize_t n = recv(socket_, buf, sizeof buf, 0);
    if (n <= 0)
      continue;
    std::string datagram(buf, size_t(n));
    size_t start = 0;
    while (start < datagram.size())
    {
      size_t end = datagram.find('\n', start);
      if (end == std::string::npos)
        end = datagram.size();
      // Empty lines are skipped: "a\n\nb" counts 2 lines, and so does "a\nb\n".
      if (end > start)
      {
        lines_ += 1;
        if (log_)
          std::fprintf(log_, "%.*s\n", int(end - start), datagram.data() + start);
      }
      start = end + 1;
    }
    // Flushing once per datagram makes its lines visible to readers of the log straight away.
    if (log_)
      std::fflush(log_);
  }
}
