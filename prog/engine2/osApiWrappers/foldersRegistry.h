#pragma once
// Named folders: location names mapped to paths built from a few base folders ("exedir",
// "gamedir", "gamedatadir", "tempdir", "localappdata", "commonappdata", "downloads").
// A location is registered as a prefix, a base name in braces and a suffix: "{gamedatadir}/cache".
#include "prog/engine2/coreUtil/engineString.h"

class DataBlock;

// The game's folder name under "My Games" in the home folder; sets the registry's initialised flag.
void set_game_folder_name(const char *name);
const char *get_game_folder_name();
// True once set_game_folder_name has run.
bool game_folder_name_set();
// Once a game folder name is set: add_location(name, value, true) for every string param
// (foldersRegistryBlk.cpp, library engine_config: link it to use this).
void load_locations_from_blk(const DataBlock *blk);
void add_location(const char *name, const char *value, bool create);
const char *get_location(const char *name, const char *def);
void remove_location(const char *name);

// The folder of the executable, ending with '/' (empty when it cannot be read).
String folders_get_exe_dir();
// The folder part of an executable path: simplified and cut after its last '/' ("./" without one).
String folders_exe_dir_of(const char *exe_path);
// The folder of a base name (compared ignoring case); false for an unknown name.
bool folders_get_base(const char *base_name, String &out);
