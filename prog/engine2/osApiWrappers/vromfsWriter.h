#pragma once
// Writes read-only pack images in every form the loaders accept: stored, zlib- or zstd-packed, with
// or without the trailing MD5 digest (and signature bytes), "VRFs" or "VRFx", with the 32- or 48-byte
// directory header. A stored image with the 48-byte header also opens as a file-backed pack.
// Used to make test fixtures and packs for tools.
#include <cstdint>
#include <string>
#include <vector>

#include "prog/engine2/osApiWrappers/vromfsImage.h"

struct VromfsWriteOptions
{
  enum Packing
  {
    STORED,
    ZLIB,
    ZSTD
  };
  Packing packing = STORED;
  bool withDigest = false;       // MD5 of the unpacked block after the block
  std::string signature;         // bytes after the digest (needs withDigest); empty for none
  bool signedBlock = false;      // bit 31 of the packing word
  bool extendedDir = true;       // 48-byte directory header
  bool vrfx = false;             // "VRFx" with a header extension
  uint16_t extSize = 8;          // extension size (8 or more carries flags and version)
  uint16_t flags = 0;
  uint32_t version = 0;
  uint32_t platform = VROMFS_PLATFORM_PC;
  int level = 3;                 // zstd level (zlib uses its default)
};

struct VromfsWriteFile
{
  std::string name; // stored lower case with "/" separators
  std::string data;
};

// The directory block (unpacked) of the files, names sorted in byte order.
std::vector<uint8_t> vromfs_build_directory(std::vector<VromfsWriteFile> files, bool extended_dir);
// The whole image.
std::vector<uint8_t> vromfs_build_image(const std::vector<VromfsWriteFile> &files, const VromfsWriteOptions &opt = {});
// Writes the image to a file; false when the file cannot be written.
bool vromfs_write_image_file(const char *path, const std::vector<VromfsWriteFile> &files, const VromfsWriteOptions &opt = {});
