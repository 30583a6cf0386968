/*
 * Builds the machine identifier string from a machine-id file. uuid_of turns the file's 32
 * hexadecimal digits into an upper-case 8-4-4-4-12 UUID, and vy_machine_id_from prefixes it with
 * "mac_".
 */
#include "vyplex/base/vyMachineId.h"

#include "vyplex/base/vyFileSystem.h"

#include <cctype>
#include <cstdio>

namespace
{
// The 32 hexadecimal digits of a machine-id file as an upper-case UUID, or "".
std::string uuid_of(const std::vector<uint8_t> &bytes)
{
  std::string digits;
  for (uint8_t b : bytes)
  {
    // White space may appear anywhere and is skipped, so a trailing newline is accepted.
    if (b == '\n' || b == '\r' || b == ' ' || b == '\t')
      continue;
    // A non-hex byte, or a 33rd digit, rejects the whole file.
    if (!isxdigit(b) || digits.size() == 32)
      return std::string();
    digits += static_cast<char>(toupper(b));
  }
  if (digits.size() != 32)
    return std::string();
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}
} // namespace

std::string vy_machine_id_from(const VyPath &machine_id_file)
{
  std::vector<uint8_t> bytes;
  std::string uuid;
  if (vy_exists(machine_id_file) && vy_read_file(machine_id_file, bytes))
    uuid = uuid_of(bytes);
  char buf[600];
  // A UUID is 36 characters, so "mac_" plus it fits the buffer.
  snprintf(buf, sizeof(buf), "%s_%s", "mac", uuid.c_str());
  return buf;
}

std::string vy_machine_id() { return vy_machine_id_from(VyPath("/etc/machine-id")); }
