// A socket file in the file system, for tests that put one where a game file belongs.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Binds a Unix socket at `path` and closes it again: the file stays. False when the path is
// too long for a socket address or the bind fails.
inline bool make_socket_file(const std::string &path)
{
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path)
    return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}
