#pragma once
// The global settings blocks, their accessors and their loader with ".patch" files,
// override files and "config" command-line switches.
class DataBlock;

extern DataBlock settings_blk;
extern DataBlock aux_settings_blk;
// Return settings_blk / aux_settings_blk once init_settings_accessors has run; null before.
extern const DataBlock *(*get_settings_blk)();
extern const DataBlock *(*get_aux_settings_blk)();

void init_settings_accessors();
void reset_settings_blks();

// Loads settings_blk from file (null: its "__settings_blk_path", default "settings.blk"), with
// the texture-streaming file, the platform ".patch" file, and the override file and "config"
// switches merged by the settings' own rules.
void ogs_load_settings_blk(bool with_cmdline, const char *file = nullptr, const char *override_file = nullptr,
  bool force_all = false, bool keep_copy = false);
void apply_settings_override(const DataBlock *override_blk, bool force_all, bool keep_copy);
void load_aux_settings_blk(const char *file);
// Applies every "config" switch whose value holds '=' to blk.
void apply_config_switches(DataBlock *blk);

void merge_config_override(DataBlock *settings, const DataBlock *override_blk, bool force_all, bool keep_copy);
void apply_allowed_overrides(DataBlock *target, const DataBlock *override_blk, const DataBlock *allowed);
void apply_all_overrides(DataBlock *target, const DataBlock *override_blk);
// Copies param `index` of source into target by name (name or the param's own name), with the
// set (first param of that name changes) or the add operation of its type.
void copy_param_by_index(DataBlock *target, const DataBlock *source, int index, bool set, const char *name = nullptr);
// Applies "path/to/name:type=value" (names before the last select sub-blocks) to block.
void apply_config_switch(DataBlock *block, const char *text, const char *context);

// Clears the quiet bit on the block and all its sub-blocks.
void clear_quiet_recursive(DataBlock *blk);
