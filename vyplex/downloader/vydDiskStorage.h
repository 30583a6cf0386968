// VydDiskStorage: one torrent's files as the download's disk I/O (vydDiskIo.h) sees them.
// Each file is opened below the torrent's top folder (the game folder) without following a
// link (vyd_open_beneath) and kept open in a small table; a file is never written while it
// has a second name. Blocks are written with pwrite and read with pread, those of files not
// downloaded go to the part file (vydPartFile.h). The SHA-1 of a piece is worked out from
// its blocks as they are written in order; only what came out of order is read back for the
// piece's hash. Every failure is the library's storage_error with the file's index, the
// operation and the errno.
//
// The disk I/O runs one job of a torrent at a time: nothing here is touched by two threads
// at once, except the table of open files, which the library's status query reads.
#pragma once

#include <libtorrent/bitfield.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/storage_defs.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class VydPartFile;

class VydDiskStorage
{
public:
  // fileCap: how many files are kept open at most (the session's file pool size).
  VydDiskStorage(const lt::storage_params &p, const std::atomic<size_t> &fileCap);
  ~VydDiskStorage();
  VydDiskStorage(const VydDiskStorage &) = delete;
  VydDiskStorage &operator=(const VydDiskStorage &) = delete;

  lt::storage_error writeRange(int piece, int start, const char *data, int length);
  lt::storage_error readRange(int piece, int start, char *data, int length);
  // Hashes the block just written when it continues the piece's blocks written in order.
  void hashWritten(int piece, int start, const char *data, int length);
  // A write of the piece failed: its hash reads every block back.
  void writeFailed(int piece) { hashes[piece].broken = true; }
  // The piece is to be fetched again: what was hashed of it goes.
  void clearPiece(int piece) { hashes.erase(piece); }
  // The piece's SHA-1 when v1, and the SHA-256 of its blocks into v2Blocks when that is
  // not empty. readBack: the bytes read from disk for it (what was not hashed as written).
  lt::sha1_hash hash(int piece, lt::span<lt::sha256_hash> v2Blocks, bool v1, lt::storage_error &error, int &readBack);
  lt::sha256_hash hash2(int piece, int offset, lt::storage_error &error);
  // Closes every file and folder: they are opened again by the next job that needs them.
  void closeAll();
  std::vector<lt::open_file_state> openFiles() const;
  lt::status_t checkFiles(const lt::typed_bitfield<lt::piece_index_t> &have, bool seed, lt::storage_error &error);
  lt::storage_error setPriorities(const lt::aux::vector<lt::download_priority_t, lt::file_index_t> &wanted);
  lt::storage_error rename(int f, const std::string &name);
  // Removes the torrent's files (withFiles) and the folders they leave empty, and the part
  // file; the first failure.
  lt::storage_error removeFiles(bool withFiles);
  // Moves every file (and the part file) below a new save path.
  lt::status_t move(const std::string &target, lt::move_flags_t flags, lt::storage_error &error);

private:
  struct FileEntry
  {
    int64_t offset = 0;
    int64_t size = 0;
    uint32_t nameStart = 0;
    uint32_t nameLength = 0;
    bool pad = false;
  };
  struct OpenFile
  {
    int fd = -1;
    bool writable = false;
    lt::time_point lastUse;
  };
  // The SHA-1 of a piece's blocks written so far in order from its start.
  struct PieceHash
  {
    lt::hasher hasher;
    int done = 0;
    bool broken = false;
  };

  std::string path(int f) const;
  int pieceSize(int piece) const;
  int pieceSize2(int piece) const { return sizes2.empty() ? pieceSize(piece) : sizes2[size_t(piece)]; }
  bool v2() const { return !sizes2.empty(); }
  // visit(file, offset in the file, length, offset in the range) for each file the range
  // of the piece covers, in order; stops at the first visit that returns false.
  template <class Visit>
  bool forSlices(int piece, int start, int length, Visit visit) const;
  // The folder `top` of the save path (the save path itself for an empty top), opened
  // following links: the game folder and the folders above it are the user's choice.
  int folderFd(const std::string &top, bool create, lt::storage_error &error, int file);
  // The descriptor of file f, opened below its top folder without following links; for
  // writing also created, and refused when the file has another name.
  int fileFd(int f, bool write, lt::storage_error &error);
  void closeFile(int f);
  // The size of file f on disk; -1 when it is missing or no regular file.
  int64_t sizeOnDisk(int f);
  VydPartFile *partFile(bool create, lt::storage_error &error, int file);
  // Makes the empty wanted files that no write will make.
  bool makeEmptyFiles(lt::storage_error &error);
  // Moves file f's blocks out of the part file into the file (it is wanted now).
  lt::storage_error exportFromPart(int f);
  int fileOf(const std::string &relative) const;
  static int copyAcross(int fromFolder, const std::string &fromName, int toFolder, const std::string &toName);

  std::vector<FileEntry> files;
  std::vector<int64_t> offsets;
  std::string names;
  std::map<int, std::string> renamed;
  std::vector<int> sizes2;
  int64_t totalSize = 0;
  int pieceLength = 0;
  int numPieces = 0;
  std::string savePath;
  lt::storage_mode_t mode = lt::storage_mode_sparse;
  std::vector<lt::download_priority_t> priorities;
  std::vector<uint8_t> usePart;
  std::string partName;
  std::string partTop;
  std::unique_ptr<VydPartFile> part;
  int saveFd = -1;
  std::map<std::string, int> topFds;
  const std::atomic<size_t> &fileCap;
  mutable std::mutex openMutex;
  std::unordered_map<int, OpenFile> open;
  std::unordered_map<int, PieceHash> hashes;
};
