#pragma once
// The point where the file API asks the mounted read-only packs first.
//
// The pack mount table installs a provider with file_set_pack_provider(); until then no name is
// found in a pack, only the empty base path is covered, and every open goes to the disk.
#include <cstdint>

struct VromfsImage; // a loaded read-only pack record (defined by the pack loader)

struct VromfsEntryRef
{
  // Data value: the address of the entry's bytes for a pack held in memory, or its position in the pack
  // file for a file-backed pack (a negative position stands for 0). Null means "not found".
  const char *data;
  int64_t size;
};

struct FilePackProvider
{
  // vromfs_find_file: looks the name up in the mounted packs (through the covered base paths, then
  // bare). When out_pack is given it receives the record that holds the entry.
  VromfsEntryRef (*findFile)(const char *name, VromfsImage **out_pack);
  // The record's pack-first flag: a name it holds is served from it before the disk is searched.
  bool (*isPackFirst)(const VromfsImage *pack);
  // For a file-backed pack: the full path of its pack file, and its tag in *tag (0 for an ordinary pack).
  // Null for a pack that keeps its data in memory.
  const char *(*packFilePath)(const VromfsImage *pack, uint32_t *tag);
  // The pack's modification time in seconds since the epoch (-1 when unknown).
  int64_t (*packModTime)(const VromfsImage *pack);
  // The coverage rule for one non-empty base path: some mounted pack has a mount folder that begins
  // with it. Called without the mount table's lock held by the caller.
  bool (*coversBasePath)(const char *base_path);
};

// Installs (or, with null, removes) the provider; returns the previous one. The provider must outlive
// its installation. Recomputes the base paths' coverage flags.
const FilePackProvider *file_set_pack_provider(const FilePackProvider *provider);
const FilePackProvider *file_get_pack_provider();

// vromfs_find_file through the installed provider; not found ({null, 0}) without one.
VromfsEntryRef file_pack_find(const char *name, VromfsImage **out_pack);
