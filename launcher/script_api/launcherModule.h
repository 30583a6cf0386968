// Small parts of the script API that the rest leans on: the game folder and the game's
// application bundle inside the launcher bundle, the copy of the game bundle's icon and
// property list, starting a program for the scripts, the functions that exist for the scripts'
// sake but have nothing to do on this platform, the Steam start test, the one-time CA
// registration of HTTPS hosts and the text of a short file list. Main thread.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"
#include "vyplex/base/vyPath.h"

#include <set>
#include <string>

class IVyplex2Strings;

// The game bundle's path relative to the launcher bundle's resource folder ("../" and its
// name), the game folder inside it and the name of the launcher resource folder that holds the
// game bundle's icon and property list; set by the scripts (setMacGameFolder).
extern std::string mac_game_bundle, mac_game_dir, mac_game_resource_name;
// Hosts whose CA file is registered.
extern std::set<std::string> seen_https_hosts;

// The absolute game folder (the bundle resource path of mac_game_dir).
std::string game_dir_path();
// Script function getGameDir: the same as script_str_result's text.
const char *getGameDir();
// The absolute path of the game's application bundle.
VyPath get_game_bundle_path();
// Copies the game bundle's icon and property list from the launcher's resources when missing.
bool copy_bundle_icon();

// Script function shellExecute (file, parameters, unused, unused show mode): starts the program
// (or opens the folder as an application bundle) with the parameter text; only programs inside
// the game folder, the game bundle or the launcher bundle are started. True when it started.
bool shellExecute(const char *file, const char *params, const char *unused, int showMode);

// Platform stubs: registry access, raw shell execution and process start have nothing to do here.
bool regValueExists(int root, const char *key, const char *name);
const char *getRegString(int root, const char *key, const char *name, const char *def);
int getRegInt(int root, const char *key, const char *name, int def);
bool setRegString(int root, const char *key, const char *name, const char *value);
bool setRegInt(int root, const char *key, const char *name, int value);
bool deleteRegValue(int root, const char *key, const char *name);
bool shellExecuteRaw(const char *file, const char *params, const char *folder, int showMode);
bool executeProcess(const char *file, const char *params, const char *folder, int showMode);

// True when an environment entry begins with "SteamAppId".
bool is_launched_from_steam();
// Registers the bundle's CA file for the host of an "https" URL, once per host.
void setup_ca_for_url(const char *url);
// The first five entries of the list, one a line, then the overflow format filled with the
// number of entries left out.
void format_file_list(String &out, const IVyplex2Strings *list, const char *overflowFormat);
