#pragma once
// The pack mount table: loaded read-only packs become visible to the file API by being mounted,
// each optionally under a mount folder. File names are looked up in the mounted packs (slot order)
// before the disk is searched. 48 slots; used slots are always 0..n-1.
#include "prog/engine2/osApiWrappers/filePackSeam.h"

inline constexpr int VROMFS_MAX_MOUNTS = 48;

struct VromfsMountSlot
{
  VromfsImage *img;
  char *mountDir; // the caller's string, normalised in place (simplified, lower case); may be null
  int32_t mountDirLen;
};

// Puts the record into the first empty slot, or at slot 0 (shifting the others back). The folder
// (owned by the caller, kept alive while mounted) is normalised in place; it is matched as a plain
// prefix of the normalised name, so it should end with "/". Returns false and logs when all slots
// are used (nothing is mounted then) or the record is null.
bool vromfs_mount(VromfsImage *img, bool at_front = false, char *mount_dir = nullptr);
// Removes the record's slot; returns its mount folder (for the caller to free) or null when the
// record was not mounted.
char *vromfs_unmount(VromfsImage *img);
// Looks the name up through the covered base paths, then bare. Data null means not found. Without
// out_img, entries of file-backed packs count as absent.
VromfsEntryRef vromfs_find_file(const char *name, VromfsImage **out_img = nullptr);
char *vromfs_get_mount_dir(VromfsImage *img);
// Stores and normalises a new folder; returns the previous one, or null when not mounted.
char *vromfs_set_mount_dir(VromfsImage *img, char *mount_dir);
// Replaces the record of an occupied slot; returns the previous record or null.
VromfsImage *vromfs_replace_image(int slot, VromfsImage *img);
// The slots and the number of used ones.
const VromfsMountSlot *vromfs_get_mount_table(int *used);
