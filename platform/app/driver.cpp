/*
 * Runs the driver channel as one nonblocking socket plus an inbox that holds input until a line
 * end arrives. driver_poll drains the socket, splits off complete lines and applies each in
 * arrival order, so "pong" for a ping comes after everything sent before it. apply turns a line
 * into a posted event, an alert answer, a clock change, a window close, a reply, a log wait or a
 * host command. Sending takes sendLock and may come from any thread; reading, the inbox and the
 * log waits belong to the main thread.
 */
#include "platform/app/driver.h"

#include "platform/app/alert.h"
#include "platform/app/appClock.h"
#include "platform/app/event.h"
#include "platform/app/runLoop.h"
#include "platform/app/window.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace papp
{
namespace
{
std::mutex sendLock;
int channel = -1;
std::string inbox;
std::function<std::string()> logSource;
// Kept across polls, so a text split over two calls of the log source is still found.
std::string logSeen;                // what the log source gave so far
std::vector<std::string> logWaits;  // texts a wait-log asked for, not yet seen
std::function<void(const std::string &, const std::string &)> hostCommands;

void check_log_waits()
{
  if (logWaits.empty() || !logSource)
    return;
  // The log source is asked only while a wait is pending; each found text is answered once and its
  // wait removed.
  logSeen += logSource();
  for (auto it = logWaits.begin(); it != logWaits.end();)
  {
    if (logSeen.find(*it) != std::string::npos)
    {
      driver_send("log " + *it);
      it = logWaits.erase(it);
    }
    else
      ++it;
  }
}

bool parse_modifiers(const std::string &text, uint32_t &mods)
{
  mods = 0;
  if (text.empty() || text == "-")
    return true;
  char *end = nullptr;
  unsigned long v = strtoul(text.c_str(), &end, 16);
  // A whole-string hexadecimal number wins first ("100000" is Command); "cmd+shift" fails that at
  // "m" and is split on "+" into Command|Shift, 0x120000. One unknown name rejects the whole
  // field.
  if (end && *end == 0)
  {
    mods = uint32_t(v);
    return true;
  }
  size_t start = 0;
  // start may reach the end, so "cmd+" yields an empty last name, which is rejected.
  while (start <= text.size())
  {
    size_t plus = text.find('+', start);
    std::string name = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (name == "cmd")
      mods |= ModCommand;
    else if (name == "opt")
      mods |= ModOption;
    else if (name == "ctrl")
      mods |= ModControl;
    else if (name == "shift")
      mods |= ModShift;
    else if (name == "fn")
      mods |= ModFunction;
    else if (name == "caps")
      mods |= ModCapsLock;
    else
      return false;
    if (plus == std::string::npos)
      break;
    start = plus + 1;
  }
  return true;
}

// Splits off the next blank-separated word.
std::string next_word(std::string &rest)
{
  size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos)
  {
    rest.clear();
    return std::string();
  }
  size_t e = rest.find(' ', b);
  std::string word = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
  // Only one blank after the word is consumed, so extra spaces before typed text stay part of it.
  rest = e == std::string::npos ? std::string() : rest.substr(e + 1);
  return word;
}

std::string unescape(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
  {
    if (s[i] == '\\' && i + 1 < s.size())
    {
      char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'e' ? '\x1b' : c;
    }
    else
      out += s[i];
  }
  return out;
}

void apply(const std::string &line)
{
  std::string rest = line;
  std::string cmd = next_word(rest);
  if (cmd == "key" || cmd == "keyup" || cmd == "flags")
  {
    Event e;
    e.type = cmd == "key" ? EventType::KeyDown : cmd == "keyup" ? EventType::KeyUp : EventType::FlagsChanged;
    // A key code that is not a number parses as 0.
    e.keyCode = uint16_t(strtoul(next_word(rest).c_str(), nullptr, 10));
    uint32_t mods = 0;
    // Bad modifiers drop the whole line; no event is posted.
    if (!parse_modifiers(next_word(rest), mods))
      return;
    e.modifierFlags = mods;
    // Only key-down carries characters; text after a keyup or flags line is ignored.
    if (e.type == EventType::KeyDown)
      e.characters = unescape(rest);
    post_event(std::move(e));
  }
  else if (cmd == "answer")
    alert_queue_answer(unescape(rest));
  else if (cmd == "advance")
  {
    clock_advance_ms(strtoll(next_word(rest).c_str(), nullptr, 10));
    // Wakes a loop that may be waiting, so timers that became due with the step fire without
    // delay.
    run_loop_wake();
  }
  else if (cmd == "clock")
    clock_set_manual(next_word(rest) == "manual");
  else if (cmd == "close")
  {
    std::vector<Window *> all = Window::all();
    // Walks from the end of Window::all() and closes only the last visible window found.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((*it)->isVisible())
      {
        (*it)->performClose();
        break;
      }
  }
  else if (cmd == "ping")
    driver_send("pong " + rest);
  else if (cmd == "wait-log")
    logWaits.push_back(unescape(rest));
  else if (hostCommands && !cmd.empty())
    hostCommands(cmd, unescape(rest));
}
}  // namespace

bool driver_connect()
{
  if (channel >= 0)
    return true;
  const char *path = getenv("VELKRIN_APP_DRIVER");
  // An empty setting counts as unset.
  if (!path || !*path)
    return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that leaves no room for the terminating zero in sun_path is refused rather than cut
  // short.
  if (strlen(path) >= sizeof addr.sun_path)
    return false;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
  {
    close(fd);
    return false;
  }
  driver_attach_fd(fd);
  driver_send("hello " + std::to_string(getpid()));
  return true;
}

void driver_attach_fd(int fd)
{
  // Any earlier channel is closed first; one channel is held at a time.
  driver_detach();
  // Nonblocking, so driver_poll can drain the socket without stalling the main thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::lock_guard<std::mutex> lock(sendLock);
  channel = fd;
  inbox.clear();
}

void driver_detach()
{
  std::lock_guard<std::mutex> lock(sendLock);
  if (channel >= 0)
    close(channel);
  channel = -1;
  inbox.clear();
  logWaits.clear();
}

bool driver_connected() { return channel >= 0; }
int driver_fd() { return channel; }

std::string driver_escape(const std::string &text)
{
  std::string out;
  for (char c : text)
  {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

void driver_send(const std::string &line)
{
  std::lock_guard<std::mutex> lock(sendLock);
  if (channel < 0)
    return;
  // Escaping keeps a multi-line text on one protocol line; the real line end is added after it.
  std::string out = driver_escape(line) + "\n";
  size_t done = 0;
  while (done < out.size())
  {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
    ssize_t n = send(channel, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    {
      // A driver that reads nothing for a second loses the line rather than stopping the
      // application.
      pollfd p{channel, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0)
        return;
    }
    else
      return;
  }
}

void driver_set_log_source(std::function<std::string()> source)
{
  logSource = std::move(source);
  logSeen.clear();
}

void driver_set_command_handler(std::function<void(const std::string &, const std::string &)> handler)
{
  hostCommands = std::move(handler);
}

int driver_poll()
{
  if (channel < 0)
    return 0;
  char buf[4096];
  for (;;)
  {
    ssize_t n = recv(channel, buf, sizeof buf, 0);
    if (n > 0)
    {
      inbox.append(buf, size_t(n));
      continue;
    }
    // Zero bytes means the peer closed; any error other than EINTR or no-data-yet also ends the
    // channel.
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
    {
      // The driver went away: apply what is complete and close the channel.
      std::string rest = inbox;
      driver_detach();
      inbox = rest;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  int ran = 0;
  size_t nl;
  while ((nl = inbox.find('\n')) != std::string::npos)
  {
    std::string line = inbox.substr(0, nl);
    inbox.erase(0, nl + 1);
    // Lines ending in CR LF are accepted.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    apply(line);
    ++ran;
  }
  // Log waits are checked after the commands, so a wait-log in this batch is looked for at once.
  check_log_waits();
  return ran;
}

int driver_wait(int ms)
{
  if (channel < 0)
    return 0;
  pollfd p{channel, POLLIN, 0};
  int r;
  // poll is restarted after a signal; on timeout driver_poll still runs and just finds nothing to
  // read.
  do
    r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return driver_poll();
}
}  // namespace papp
