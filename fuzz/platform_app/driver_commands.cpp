// The driver channel's command lines: whatever arrives is applied or ignored, never crashes.
#include "platform/app/alert.h"
#include "platform/app/appClock.h"
#include "platform/app/driver.h"
#include "platform/app/event.h"
#include "platform/app/runLoop.h"
#include "platform/app/window.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Static, so the window is built once and shared by every input; only bringing it to the front
  // repeats.
  static papp::Window window(papp::Rect{0, 0, 100, 100}, papp::WindowTitled | papp::WindowClosable);
  window.makeKeyAndOrderFront();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return 0;
  // A non-blocking write end lets the loop keep alternating writes and polls when the socket
  // buffer is full, instead of stalling before the driver reads.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  papp::driver_attach_fd(fds[0]);
  size_t done = 0;
  char sink[4096];
  while (done < size)
  {
    ssize_t n = write(fds[1], data + done, size - done);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      break;
    papp::driver_poll();
    // Draining what the driver sends back keeps replies from filling the socket.
    while (read(fds[1], sink, sizeof sink) > 0)
    {
    }
  }
  // The final poll runs after the writing end is closed, so it sees end of input.
  close(fds[1]);
  papp::driver_poll();
  papp::driver_detach();
  papp::clear_events();
  papp::alert_clear_answers();
  papp::run_loop_reset();
  papp::clock_set_manual(false);
  return 0;
}
