#pragma once
// Directory listing by wildcard mask through the base-path list. A caller loops:
//   if (find_file_first(mask, filter, &st)) do { use st } while (find_file_next(&st));
//   find_file_close(&st);
// A relative mask is searched under each base path in slot order (a name present under two base
// paths is returned twice); a mask beginning with "/" is searched once. Only the disk is listed,
// not the mounted packs. No heap allocation: the state lives with the caller, the directory
// iterators in a fixed table of 32 (at most 32 searches open at once).
#include <cstdint>

// Attribute filter bit: folders are returned as well as files.
inline constexpr int FIND_FILE_FOLDERS = 16;
inline constexpr int FIND_ATTR_FILE = 0x01;
inline constexpr int FIND_ATTR_FOLDER = 0x11;
inline constexpr int FIND_FILE_ITERATORS = 32;

struct FindDirIterator;

struct FindFileState
{
  int32_t baseSlot;   // -1: no base path searched; -2: absolute mask; else the base path slot
  int32_t attrFilter; // low byte of the caller's filter
  FindDirIterator *iter;
  char mask[468];
  char foundName[516]; // the current match, without folder
  int64_t atime, mtime, ctime; // seconds; -1 when not available
  int32_t size;       // low 32 bits of the file size; 0 when not available
  int64_t size64;     // the whole file size; 0 when not available
  int32_t attr;       // FIND_ATTR_FOLDER or FIND_ATTR_FILE
};

bool find_file_first(const char *mask, int attr_filter, FindFileState *state);
bool find_file_next(FindFileState *state);
// Releases the iterator; true when one was released.
bool find_file_close(FindFileState *state);

// Whole-name match: "*" any run (also empty), "?" exactly one character, everything else itself
// (case-sensitive; "[" has no special meaning).
bool wildcard_match(const char *pattern, const char *name);
