/*
 * Builds the script's constant table and binds five script variables to process-wide storage.
 * register_script_constants walks the 61-entry table in order. register_script_variables binds
 * three file-level bools and the launcher state's atomic restart flag by address, and copies the
 * just-update flag as a constant. Both first prepare the target table for bound records.
 */
#include "launcher/script_api/scriptVariables.h"

#include "launcher/script_api/launcherState.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"

#include <atomic>
#include <iterator>

// These are not reset by a restart, so a restarted script sees the values the previous one left.
bool uninstall_game_flag = false;
bool need_restart_launcher = false;
bool need_hq_pack = false;

namespace
{
// Entries are registered as listed, and values repeat across groups; for example, every registry
// root and every show mode is 0.
const ScriptConstant CONSTANTS[] = {
  // Registry roots (no registry here).
  {"HKEY_CLASSES_ROOT", 0},
  {"HKEY_CURRENT_CONFIG", 0},
  {"HKEY_CURRENT_USER", 0},
  {"HKEY_LOCAL_MACHINE", 0},
  {"HKEY_USERS", 0},
  // Element state bits of the UI kit.
  {"STATE_LINK", 1},
  {"STATE_HOVER", 2},
  {"STATE_ACTIVE", 4},
  {"STATE_FOCUS", 8},
  {"STATE_VISITED", 16},
  {"STATE_CURRENT", 32},
  {"STATE_CHECKED", 64},
  {"STATE_DISABLED", 128},
  {"STATE_READONLY", 256},
  {"STATE_EXPANDED", 512},
  {"STATE_COLLAPSED", 1024},
  {"STATE_INCOMPLETE", 2048},
  {"STATE_ANIMATING", 4096},
  {"STATE_FOCUSABLE", 8192},
  {"STATE_ANCHOR", 0x4000},
  {"STATE_SYNTHETIC", 0x8000},
  {"STATE_OWNS_POPUP", 0x10000},
  {"STATE_TABFOCUS", 0x20000},
  {"STATE_EMPTY", 0x40000},
  {"STATE_BUSY", 0x80000},
  {"STATE_POPUP", 0x8000000},
  {"STATE_PRESSED", 0x4000000},
  // Window show modes.
  {"SW_SHOWNORMAL", 0},
  {"SW_SHOWMAXIMIZED", 0},
  {"SW_SHOWMINIMIZED", 0},
  // Platform.
  {"platformWindows", 0},
  {"platformMac", 1},
  {"platformLinux", 0},
  // Plugin mount results.
  {"MOUNT_FAIL", 0},
  {"MOUNT_LOCAL", 1},
  {"MOUNT_UPDATE", 2},
  // Size units.
  {"SIZE_B", 0},
  {"SIZE_KB", 1},
  {"SIZE_MB", 2},
  {"SIZE_GB", 3},
  // Project states.
  {"VY2_STATE_UNKNOWN", 0},
  {"VY2_STATE_CHECKING", 1},
  {"VY2_STATE_PREPARING", 2},
  {"VY2_STATE_COPYING", 3},
  {"VY2_STATE_DOWNLOADING", 4},
  {"VY2_STATE_DONE", 5},
  {"VY2_STATE_SEEDING", 6},
  {"VY2_STATE_DOWNLOADING_VYP", 7},
  {"VY2_STATE_PATCH_PREPARING", 8},
  {"VY2_STATE_PATCH_GAMERES", 9},
  {"VY2_STATE_PATCH_TEX", 10},
  {"VY2_STATE_PATCH_FINISHING", 11},
  // Project errors (3 and 8 have no constant).
  {"VY2_ERROR_UNKNOWN", 0},
  {"VY2_ERROR_ACCESS_RIGHTS", 1},
  {"VY2_ERROR_SPACE", 2},
  {"VY2_ERROR_DISK", 5},
  {"VY2_ERROR_UNPACKING_ARCHIVE", 6},
  {"VY2_ERROR_FILE_LOCKED", 7},
  {"VY2_ERROR_VYP", 4},
  {"VY2_ERROR_VYP_ACCESS", 9},
  {"VY2_ERROR_NO_VYP_DOWNLOADED", 10},
};
// Keeps the table's size in step with the count the header states.
static_assert(std::size(CONSTANTS) == 61);

// The main loop sets the launcher state's flag; scripts read and write it as a plain bool.
bool *restart_request_flag()
{
  std::atomic<bool> &flag = launcher_state().restartRequestFound;
  // The cast below relies on the atomic having a bool's size and being lock-free, both checked at
  // compile time.
  static_assert(sizeof(std::atomic<bool>) == sizeof(bool) && std::atomic<bool>::is_always_lock_free);
  return reinterpret_cast<bool *>(&flag);
}
} // namespace

std::span<const ScriptConstant> script_constants() { return CONSTANTS; }

void register_script_constants(const PivonObject &table)
{
  // Called in both registration functions, so each works on a prepared table even when run alone.
  prepare_bound_var_table(table);
  for (const ScriptConstant &c : CONSTANTS)
    bind_script_const(table, c.name, c.value);
}

void register_script_variables(const PivonObject &table)
{
  prepare_bound_var_table(table);
  bind_script_var(table, "uninstallGameFlag", &uninstall_game_flag);
  bind_script_var(table, "needRestartLauncher", &need_restart_launcher);
  bind_script_var(table, "needHQPack", &need_hq_pack);
  bind_script_var(table, "launcherHaveUpdate", restart_request_flag());
  // Read once here, so a later change of justUpdate is seen only after the machine restarts.
  bind_script_const(table, "justUpdateMode", launcher_state().justUpdate.load());
}
