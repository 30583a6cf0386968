// The integer constants and the bound variables that the script machine puts into the root
// table before "script.nut" runs. Constants are read-only records (VAR_ACCESS_CONSTANT); an
// assignment fails with "setVar(): Cannot write to constant: %s". The first four variables
// are bound by address to the process-wide bools below, so a script assignment changes them
// at once and they keep their values across a restart of the machine.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include <cstdint>
#include <span>

struct ScriptConstant
{
  const char *name;
  int32_t value;
};

// The 61 constants in registration order.
std::span<const ScriptConstant> script_constants();

// `uninstallGameFlag`: written by scripts only.
extern bool uninstall_game_flag;
// `needRestartLauncher`: set by the periodic game version check when an update was reported.
extern bool need_restart_launcher;
// `needHQPack`: written by scripts only.
extern bool need_hq_pack;
// `launcherHaveUpdate` is launcher_state().restartRequestFound; `justUpdateMode` is a constant
// holding launcher_state().justUpdate at the moment the machine starts.

// Registers the constants, then the five variables, into the table (the root table).
// Throws PivonError "Could not create UserData." when a record cannot be made.
void register_script_constants(const PivonObject &table);
void register_script_variables(const PivonObject &table);
