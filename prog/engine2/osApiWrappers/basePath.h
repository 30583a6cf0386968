#pragma once
// The ordered list of base folders under which relative file names are searched.

inline constexpr int MAX_BASE_PATHS = 48;
inline constexpr int BASE_PATH_POOL_SIZE = 4096;

// Adds a private copy at the end of the list, or at slot 0 with at_front. False for a null path,
// a path already listed (compared ignoring case), a full list or a full pool.
bool add_base_path(const char *path, bool at_front = false);
// Removes the first entry equal to the path (ignoring case); returns the removed copy (readable until
// the pool is next compacted) or null.
const char *remove_base_path(const char *path);
void clear_base_paths();
// Returns the first used slot at or after *cursor and moves the cursor past it; null at the end.
const char *next_base_path(int *cursor);
void dump_base_paths();

// Slot i of the list, or null (read-only view for the file API and the pack mount table).
const char *base_path_at(int slot);
// Coverage flags: whether base path slot i can lead into a mounted pack.
bool base_path_is_covered(int slot);
// Recomputes the coverage flags; called on every change of the list and by the pack mount table
// after every mount and unmount.
void base_path_update_coverage();
