#include "platform/websocket/connectionSocket.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace websocket
{
namespace
{
bool sameEnd(const sockaddr_in &a, const char *address, int port)
{
  char text[INET_ADDRSTRLEN] = {};
  return a.sin_family == AF_INET && ntohs(a.sin_port) == port && inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) &&
    std::strcmp(text, address) == 0;
}
}  // namespace

int connectionSocket(const mg_request_info &request)
{
  // The server listens on 127.0.0.1 alone. Two sockets of one process never share both ends:
  // a client of the server in the same process has them the other way round.
  DIR *dir = opendir("/proc/self/fd");
  if (!dir)
    return -1;
  int found = -1;
  while (dirent *entry = readdir(dir))
  {
    char *end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (*end || end == entry->d_name || fd == dirfd(dir))
      continue;
    sockaddr_in local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    if (getsockname(int(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
      getpeername(int(fd), reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0)
      continue;
    if (sameEnd(local, "127.0.0.1", request.server_port) &&
      sameEnd(remote, request.remote_addr, request.remote_port))
    {
      found = int(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}
}  // namespace websocket
