// What may stand where a regular file is expected, for the tests of opens that must never
// wait on it: a FIFO nobody writes, a bound unix socket and a character device (the numbers
// of /dev/null, made only where mknod is allowed: as root with the right to). And a guard
// that ends a call blocked in the open of a FIFO, so that a test of a call that blocks
// fails instead of hanging.
#pragma once

#include "vyplex/base/vyPath.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

enum class OddFile
{
  fifo,
  socket,
  device,
};

constexpr OddFile kOddFiles[] = {OddFile::fifo, OddFile::socket, OddFile::device};

inline const char *odd_file_name(OddFile kind)
{
  return kind == OddFile::fifo ? "FIFO" : kind == OddFile::socket ? "socket" : "character device";
}

// Makes one at `path` (its folder must exist); false when this machine does not let this
// test make that kind (a device without the right to mknod).
inline bool make_odd_file(const VyPath &path, OddFile kind)
{
  switch (kind)
  {
    case OddFile::fifo: return mkfifo(path.c_str(), 0666) == 0;
    case OddFile::device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case OddFile::socket:
    {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.str().size() >= sizeof address.sun_path)
        return false;
      std::memcpy(address.sun_path, path.c_str(), path.str().size());
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The socket file stays when the socket is closed.
      const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
      if (fd >= 0)
        close(fd);
      return bound;
    }
  }
  return false;
}

// Runs `call` on a thread of its own; true when it returns within the guard. A call still
// blocked then in the open of the FIFO at `fifo` is let go, so that the test ends: the
// test holds the FIFO's reading end open (a writer waiting for a reader goes on and its few
// bytes fit the pipe) and opens and closes its writing end (a reader waiting for a writer
// goes on and reads no data).
inline bool returns_promptly(const std::function<void()> &call, const VyPath &fifo, int guardMs = 20000)
{
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool prompt = done.wait_for(std::chrono::milliseconds(guardMs)) == std::future_status::ready;
  const int reader = prompt ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  for (int tries = 0; !prompt && tries < 100; ++tries)
  {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
      close(writer);
    if (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
      break;
  }
  thread.join();
  if (reader >= 0)
    close(reader);
  return prompt;
}
