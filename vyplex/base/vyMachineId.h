// The machine identifier that the account session sends with its logins: "mac_" and
// the computer's UUID in upper case, 8-4-4-4-12 (from /etc/machine-id on Linux).
#pragma once

#include "vyplex/base/vyPath.h"

#include <string>

std::string vy_machine_id();
// The same, with the UUID read from the given machine-id file (32 hexadecimal digits).
// A missing or malformed file gives an empty UUID part: "mac_".
std::string vy_machine_id_from(const VyPath &machine_id_file);
