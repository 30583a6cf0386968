// VydPieceChecker: answers whether piece N of a torrent, read from the project's files,
// has the SHA-1 digest the torrent lists for it. One checker belongs to one thread; the
// hand check of the download runs one per core. The files are opened below the project
// folder's descriptor, through no link, and read only when they are regular files: a
// FIFO, socket or device where a file belongs fails its pieces at once.
#pragma once

#include "vyplex/base/vyPath.h"
#include "vyplex/downloader/vydReadFile.h"

#include <libtorrent/fwd.hpp>

#include <cstdint>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class VydPieceChecker
{
public:
  // folder: the project folder; a torrent file path, less its first component (the
  // torrent's name), is taken relative to it.
  VydPieceChecker(const lt::torrent_info &torrent, const VyPath &folder);
  ~VydPieceChecker();
  VydPieceChecker(const VydPieceChecker &) = delete;
  VydPieceChecker &operator=(const VydPieceChecker &) = delete;

  // True when the piece's data on disk matches its digest. Every failure (missing or
  // short file, index out of range, digest list too short) is a false answer.
  bool checkPiece(int piece);
  // Closes the open file; the next piece of it opens it again.
  void closeFile();

  // The project-relative path of a torrent file (its torrent path less the first part).
  VyPath filePath(int file) const;

private:
  bool openFile(int file);
  bool checkSlices(int piece, int size, const std::vector<lt::file_slice> &slices);
  bool verify(int piece, size_t length, int pieceSize);

  const lt::torrent_info &torrent;
  const VyPath folder;
  // The project folder, opened once; -1 when it could not be (every open then fails).
  int folderFd = -1;
  int folderError = 0;
  VydReadFile reader;
  int openIndex = -1;
  std::vector<uint8_t> buffer;
  EVP_MD_CTX *hashContext = nullptr;
};

// The SHA-1 algorithm, fetched once for the process (never freed).
const struct evp_md_st *vyd_sha1_md();
