#include "vyplex/downloader/vydPieceChecker.h"

#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydTorrentPath.h"

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>
#include <openssl/evp.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

const EVP_MD *vyd_sha1_md()
{
  // EVP_MD_fetch looks the algorithm up in the provider tables; doing it once keeps
  // that lookup out of the per-piece path.
  static const EVP_MD *md = [] {
    const EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
  }();
  return md;
}

VydPieceChecker::VydPieceChecker(const lt::torrent_info &t, const VyPath &f)
  : torrent(t), folder(f), buffer(size_t(std::max(1, t.piece_length())), 0), hashContext(EVP_MD_CTX_new())
{
  folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  folderError = folderFd < 0 ? errno : 0;
}

VydPieceChecker::~VydPieceChecker()
{
  // The piece buffer itself carries the zero padding of short pieces, so the shared
  // zero buffer of vyd_sha1_padded is never touched here and needs no release.
  closeFile();
  if (folderFd >= 0)
    close(folderFd);
  EVP_MD_CTX_free(hashContext);
}

void VydPieceChecker::closeFile()
{
  reader.close();
  openIndex = -1;
}

VyPath VydPieceChecker::filePath(int file) const
{
  return vyd_torrent_relative_path(torrent.files(), lt::file_index_t(file));
}

bool VydPieceChecker::openFile(int file)
{
  if (file == openIndex)
    return true;
  closeFile();
  const VyPath relative = filePath(file);
  if (folderFd < 0)
  {
    vy_log("Couldn't open file %s, error %d", folder.join(relative.str()).c_str(), folderError);
    return false;
  }
  // Never read through a link or outside the project folder.
  if (!reader.openBeneath(folderFd, folder, relative.str(), torrent.files().file_size(lt::file_index_t(file)), -1))
    return false;
  openIndex = file;
  return true;
}

bool VydPieceChecker::checkPiece(int piece)
{
  const lt::file_storage &fs = torrent.files();
  // An index equal to the piece count is already past the end.
  if (piece < 0 || piece >= fs.num_pieces())
  {
    vy_log("Wrong piece id %u", unsigned(piece));
    return false;
  }
  const int size = fs.piece_size(lt::piece_index_t(piece));
  const std::vector<lt::file_slice> slices = fs.map_block(lt::piece_index_t(piece), 0, size);
  if (slices.empty())
  {
    vy_log("Wrong piece id %u", unsigned(piece));
    return false;
  }
  if (slices.size() >= 3 || (slices.size() == 2 && !fs.pad_file_at(slices[1].file_index)) ||
      fs.pad_file_at(slices[0].file_index))
    return checkSlices(piece, size, slices);
  const lt::file_slice &slice = slices[0];
  if (!openFile(int(static_cast<int>(slice.file_index))))
    return false;
  if (!reader.readAt(buffer.data(), slice.offset, size_t(slice.size)))
    return false;
  return verify(piece, size_t(slice.size), size);
}

bool VydPieceChecker::checkSlices(int piece, int size, const std::vector<lt::file_slice> &slices)
{
  const lt::file_storage &fs = torrent.files();
  size_t filled = 0;
  for (const lt::file_slice &slice : slices)
  {
    const size_t length = size_t(slice.size);
    if (filled + length > buffer.size())
      return false;
    if (fs.pad_file_at(slice.file_index))
    {
      // Pad bytes are zeros, wherever the pad file stands in the piece.
      std::memset(buffer.data() + filled, 0, length);
    }
    else
    {
      if (!openFile(static_cast<int>(slice.file_index)))
        return false;
      if (!reader.readAt(buffer.data() + filled, slice.offset, length))
        return false;
    }
    filled += length;
  }
  return verify(piece, filled, size);
}

bool VydPieceChecker::verify(int piece, size_t length, int pieceSize)
{
  const lt::file_storage &fs = torrent.files();
  const size_t range = torrent.info_hashes().has_v1() ? size_t(fs.num_pieces()) * 20 : 0;
  if ((uint64_t(piece) + 1) * 20 > range)
  {
    vy_log("Piece #%u lays out of %zu bytes piece hash", unsigned(piece), range);
    return false;
  }
  const size_t total = std::min(buffer.size(), size_t(std::max(pieceSize, 0)));
  if (length < total)
    std::memset(buffer.data() + length, 0, total - length); // zeros up to the piece size
  else
    length = total;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!hashContext || EVP_DigestInit_ex(hashContext, vyd_sha1_md(), nullptr) != 1 ||
      EVP_DigestUpdate(hashContext, buffer.data(), total) != 1 ||
      EVP_DigestFinal_ex(hashContext, digest, &digestLength) != 1 || digestLength != 20)
    return false;
  return std::memcmp(digest, torrent.hash_for_piece_ptr(lt::piece_index_t(piece)), 20) == 0;
}
