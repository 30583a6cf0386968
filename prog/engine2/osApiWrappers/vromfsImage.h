#pragma once
// Read-only pack images ("vromfs"): many small files in one image. An image is a 16-byte header
// (magic "VRFs", or "VRFx" with a header extension; platform tag; unpacked size; packing word), the
// optional extension, a stored, zlib- or zstd-packed block holding the directory and the files' data,
// and optional trailing check data (an MD5 digest of the unpacked block, then signature bytes).
//
// The loaders turn an image into a VromfsImage record whose directory offsets are relocated into
// pointers. Every offset, size and count of an image is checked against the image before use; a
// malformed image is refused (null), never read out of bounds. Mounting (vromfsMount.h) makes a
// record visible to the file API.
#include <cstddef>
#include <cstdint>

#include "prog/engine2/memory/memAlloc.h"

// Platform tags of the header (as 32-bit little-endian numbers).
inline constexpr uint32_t VROMFS_PLATFORM_PC = 0x43500000;
inline constexpr uint32_t VROMFS_PLATFORM_AND = 0x646E6100;
inline constexpr uint32_t VROMFS_PLATFORM_IOS = 0x534F6900;
inline constexpr uint32_t VROMFS_MAGIC_VRFS = 0x73465256; // "VRFs"
inline constexpr uint32_t VROMFS_MAGIC_VRFX = 0x78465256; // "VRFx"

// Packing word: bits 0..25 the packed size (0 = stored), bit 30 zstd (else zlib), bit 31 signed block.
inline constexpr uint32_t VROMFS_PACKED_SIZE_MASK = 0x03FFFFFF;
inline constexpr uint32_t VROMFS_PACK_ZSTD = 1u << 30;
inline constexpr uint32_t VROMFS_PACK_SIGNED_BLOCK = 1u << 31;

// The directory tag of a pack whose entries are produced on demand: the bytes "DKCB".
inline constexpr uint32_t VROMFS_TAG_DKCB = 0x42434B44;

inline constexpr int VROMFS_MAX_SIGNATURE = 1024;

// The two masks that scramble the ends of a zstd-packed block (XOR): the first over its first 16
// bytes (packed size >= 16), the second over the 16 bytes ending at the packed size rounded down to a
// multiple of 4 (packed size >= 32). The writer and the readers both use these values.
extern const uint8_t vromfs_zstd_head_mask[16];
extern const uint8_t vromfs_zstd_tail_mask[16];
// Applies (or, applied again, undoes) the scrambling to a packed block.
void vromfs_scramble_zstd_ends(void *packed, size_t packed_size);

// A data entry after relocation: the data value (an address for a record held in memory, a position
// in the pack file for a file-backed record; 1 for an entry of size 0) and the size.
struct VromfsEntry
{
  const char *data;
  int64_t size;
};

// The directory header after relocation (the first 32 bytes always; the last 16 only when the
// directory has the 48-byte header).
struct VromfsDir
{
  const char **names; // names table (null when there are no names); read through vromfs_name_at
  int64_t nameCount;
  VromfsEntry *entries; // data table; read through vromfs_entry_at
  int64_t entryCount;
  uint32_t dirSize; // file-backed: bytes of directory kept in memory, where the pack file's path follows
  uint32_t tag;     // 0, or VROMFS_TAG_DKCB
  void *ext;        // non-null marks a file-backed record
};

struct VromfsImage
{
  int64_t mtime;      // modification time of the image file in seconds; -1 from memory or unknown
  uint32_t version;   // from the "VRFx" extension, else 0
  uint16_t flags;     // from the "VRFx" extension, else 0
  uint8_t packFirst;  // 1: a name found in the pack is served before the disk is searched
  uint8_t extendedDir; // 1 when the directory has the 48-byte header
  VromfsDir dir;      // the directory block begins here

  char *block() { return reinterpret_cast<char *>(&dir); }
  const char *block() const { return reinterpret_cast<const char *>(&dir); }
};
static_assert(offsetof(VromfsImage, dir) == 16 && sizeof(VromfsDir) == 48, "record layout");

// File-backed: the directory has the extended header and a non-null extension pointer.
bool vromfs_is_file_backed(const VromfsImage *img);
// Name i of the table (null for a slot without name or out of range).
const char *vromfs_name_at(const VromfsImage *img, int64_t i);
// Data entry i (null data and size 0 when out of range). For a header-only record (names but no data
// entries) the N entries that follow the data table's offset are read.
VromfsEntry vromfs_entry_at(const VromfsImage *img, int64_t i);
// The pack file's path of a file-backed record; null for others.
const char *vromfs_pack_file_path(const VromfsImage *img);

// Verification callback: parts run up to the first null pointer (lens beside them), then the
// signature. Returns true to accept. Called with nulls and 0 to ask whether an image without a
// signature is acceptable.
typedef bool (*VromfsVerifyCb)(const void *const *parts, const int *lens, const void *sig, int sig_len);
struct VromfsExtraBlock
{
  const void *data;
  int len;
};

// Unpacks an image held in memory into a new record from the allocator; null when refused.
VromfsImage *load_vromfs_image(const void *data, int64_t size, IMemAlloc *allocator);
// Reads an image file, unpacks and checks it (digest, optional verification); null when refused.
VromfsImage *load_vromfs_dump(const char *name, IMemAlloc *allocator, VromfsVerifyCb verify = nullptr,
  const VromfsExtraBlock *extra = nullptr, uint32_t open_flags = 0);
// Opens a stored image with the 48-byte directory header as a file-backed pack: only the directory
// is read into memory. Logs "open_vromfs_pack <name>  failed" on failure unless OF_QUIET is given.
VromfsImage *open_vromfs_pack(const char *name, IMemAlloc *allocator, uint32_t open_flags = 0);

// Turns the directory's offsets into pointers and data values (data_base 0: data in the record).
// The record's directory must have been checked (the loaders do that); returns the record.
VromfsImage *vromfs_relocate(VromfsImage *img, intptr_t data_base);

// The 16-byte digest that follows the block of an image file; false when there is none.
bool read_vromfs_digest(const char *name, uint8_t out[16]);
// The version of a "VRFx" image file with an extension of 8 or more bytes; 0 otherwise.
uint32_t read_vromfs_version(const char *name);
// MD5 over the non-null parts, logged at debug level.
void log_vromfs_md5(const char *name, const void *const *parts, const int *lens, int count);

// One-file records without an image: a byte range of a disk file (file-backed), or a memory range
// (referenced, or copied into the record). The entry name is lower-cased and simplified.
VromfsImage *make_file_entry_image(IMemAlloc *owner, const char *path, int32_t offset, int32_t size, const char *entry_name);
VromfsImage *make_memory_entry_image(IMemAlloc *owner, const void *data, int32_t size, const char *entry_name, bool copy);
// Frees a file-backed record through the allocator (nothing for null or an in-memory record).
void release_vromfs_pack(VromfsImage *img, IMemAlloc *allocator);
// Frees a one-file record through the allocator stored in it.
void release_entry_image(VromfsImage *img);
