/*
 * Stops a CivetWeb context while a waker thread connects to each of its listening ports every 5
 * ms, so the accept loop wakes and sees the stop. The stopped flag is guarded by the mutex. It is
 * set only after mg_stop returns, and then the waker is notified and joined. An address that is
 * not dotted IPv4 skips the waker and just calls mg_stop.
 */
#include "civetwebStop.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <civetweb.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{
namespace
{
// Opens and closes one connection to a listening port; a refused connection is fine.
void knock(const in_addr &host, int port)
{
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr = host;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  (void)connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  close(fd);
}
} // namespace

void stop_civetweb_promptly(mg_context *ctx, const char *listen_address)
{
  if (!ctx)
    return;
  in_addr host{};
  if (inet_pton(AF_INET, listen_address, &host) != 1)
  {
    mg_stop(ctx);
    return;
  }
  mg_server_port ports[8] = {};
  // At most 8 ports are read; a count below 1 means the waker never knocks.
  const int count = mg_get_server_ports(ctx, 8, ports);
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::thread waker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // wait_for returns false after each 5 ms timeout while stopped is still false, and every port
    // is then knocked; it returns true once stopped is set.
    while (!changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopped; }))
      for (int i = 0; i < count; ++i)
        knock(host, ports[i].port);
  });
  mg_stop(ctx);
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
  }
  changed.notify_all();
  waker.join();
}
} // namespace testsupport
