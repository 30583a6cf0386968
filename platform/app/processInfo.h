// Facts about the running process: the executable's path (from /proc/self/exe), the process
// name, and the system log (syslog).
#pragma once

#include <string>

namespace papp
{
// The real path of the running executable; empty when it cannot be read.
std::string executable_path();
// Copies the executable path into a buffer of `size` bytes; false (buffer untouched) when it
// cannot be read or does not fit with its terminator.
bool executable_path_into(char *buffer, size_t size);
// The process name: the executable's file name.
std::string process_name();
// One line in the system log.
void system_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace papp
