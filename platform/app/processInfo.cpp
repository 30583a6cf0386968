/*
 * Reads facts about the running process from /proc/self/exe and writes to syslog; the buffer copy
 * and the process name both come from executable_path, so both fail or come out empty when the
 * link cannot be read.
 */
#include "platform/app/processInfo.h"

#include <cstdarg>
#include <cstring>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace papp
{
std::string executable_path()
{
  std::vector<char> buf(4096);
  for (;;)
  {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut and the buffer doubles until it does not.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      return std::string();
    if (size_t(n) < buf.size())
      return std::string(buf.data(), size_t(n));
    buf.resize(buf.size() * 2);
  }
}

bool executable_path_into(char *buffer, size_t size)
{
  std::string path = executable_path();
  if (path.empty() || path.size() + 1 > size)
    return false;
  memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

std::string process_name()
{
  std::string path = executable_path();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void system_log(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  vsyslog(LOG_USER | LOG_NOTICE, format, args);
  va_end(args);
}
}  // namespace papp
