// The launcher's one table of the native functions that "script.nut" sees, in registration
// order. The shell hands it to the script machine (set_script_natives) before application init
// starts the machine.
#pragma once

#include "launcher/script_api/nativeRow.h"

#include <span>

std::span<const NativeRow> launcher_native_table();
