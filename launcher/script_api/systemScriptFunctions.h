// The scripts' general services of the launcher: a log line, a pause, the program to start at
// exit, the log path, display resolutions, a restart, a machine-derived number, the command
// line, the launcher ID and version, the game-bundle folders, the Epic parameters, the Steam
// application id, a clock, the GPU name and one statistics counter. Main thread.
#pragma once

#include <array>
#include <string>

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

// debug(text): the text as one debug line of the log ('%' is no directive).
void script_debug(const char *text);
#include <cstdint>

// The longest pause sleep takes: the longest wait the platform's 32-bit millisecond counts hold.
constexpr int64_t SCRIPT_SLEEP_MAX_MS = INT32_MAX;
// sleep(ms): blocks for ms milliseconds; 0 and below pause for 30 microseconds. A pause above
// SCRIPT_SLEEP_MAX_MS is refused with a script error instead of being cut to 32 bits.
void script_sleep(int64_t ms);
// setRunExeOnExit(program, arguments, run, extra): replaces the exit program record (empty
// texts are stored as absent); nothing starts now.
void setRunExeOnExit(const char *program, const char *arguments, bool run, const char *extra);
// getLauncherLogPath(): the current launcher log file, "" without one.
const char *getLauncherLogPath();
// getResolutions(minWidth, minHeight): "W x H" of the main display's modes at least that large,
// by width then height; the minimums themselves when none is.
PivonObject getResolutions(int minWidth, int minHeight);
// getDefResolution(): the main screen's size as "W x H" ("0 x 0" without a screen).
const char *getDefResolution();
// restartLauncher(): a new instance starts at exit; then what the script function exit does.
void restartLauncher();
// getSystemIdInt(): the first four bytes of the SHA-1 digest of the machine identifier, read as
// a little-endian signed 32-bit integer.
int getSystemIdInt();
// getCommandLine(): the arguments after the program name joined by one blank, unquoted.
const char *getCommandLine();
// setLauncherId(id): replaces the launcher ID (an empty id is ignored).
void setLauncherId(const char *id);
// selfUpdateFallback(): the launcher runs without its self-updater.
bool selfUpdateFallback();
// getLauncherVersion(): the launcher version text.
const char *getLauncherVersion();
// setMacGameFolder(bundle, subFolder, resource): the game bundle "../<bundle>" beside the
// launcher's resource folder, the game folder "<bundle>/Contents/Resources/<subFolder>" in it
// and the launcher resource folder with the bundle's icon and property list. Nothing changes for
// an empty bundle or resource name, and for names that would leave their place (a bundle name
// with '/', or a ".." component in any of them).
void setMacGameFolder(const char *bundle, const char *subFolder, const char *resource);
// setEpicApi(six texts): stores them; nothing else happens on this platform.
void setEpicApi(const char *a, const char *b, const char *c, const char *d, const char *e, const char *f);
const std::array<std::string, 6> &epic_parameters();
// get_steam_appid(): the number of the first environment entry "SteamAppId=...", 0 without one.
int get_steam_appid();
// getTimeDiff(reset): whole seconds since the first call (or the last reset).
int getTimeDiff(bool reset);
// getGpuNameUnderscore(): the GPU name ("unknown" here) with every byte other than an ASCII
// letter, digit or '_' replaced by '_'.
const char *getGpuNameUnderscore();
// statsdCount(bucket): one counter event of value 1.
void statsdCount(const char *bucket);

// The GPU name cache (nothing on this platform fills it).
extern std::string gpu_name_cache;
