/*
 * Maps a torrent's pieces onto its files below the save path, and keeps a part file for blocks of
 * unwanted files that are not on disk. The constructor flattens the layout into one entry per
 * file. The names are packed into one string, and a sorted copy of the offsets lets forSlices
 * split any piece range into per-file slices. writeRange and readRange send each slice to the part
 * file or to a descriptor from fileFd. fileFd opens the file below a folder descriptor cached by
 * folderFd, and keeps it in a cache under openMutex whose size is capped by fileCap. checkFiles,
 * setPriorities, rename, removeFiles and move work on the same folder descriptors, and closeAll
 * drops every one of them so the next use reopens them.
 */
#include "vyplex/downloader/vydDiskStorage.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydOpenBeneath.h"
#include "vyplex/downloader/vydPartFile.h"

#include <boost/asio/error.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

namespace
{
// Size of one v2 block: each SHA-256 in hash and hash2 covers this many bytes, or fewer at the end
// of a piece.
constexpr int kBlock = lt::default_block_size;
// Largest read of a hash at once.
constexpr int kHashChunk = 1 << 20;

// errno plus the file index and operation the library reports. File -1 is used where the failure
// belongs to the part file or to no single file.
lt::storage_error system_error(int error, int file, lt::operation_t op)
{
  return lt::storage_error(lt::error_code(error, lt::system_category()), lt::file_index_t(file), op);
}

// A file shorter than the range read is reported as end-of-file rather than as an errno, so the
// read does not look like a system failure.
lt::storage_error end_of_file(int file)
{
  return lt::storage_error(lt::error_code(boost::asio::error::eof), lt::file_index_t(file), lt::operation_t::file_read);
}

// Returns 0 or an errno. It retries on EINTR and resumes after a short write: 16384 bytes asked
// and 10000 written leads to a second call for 6384 bytes at at+10000. A call that writes nothing
// gives EIO, so the loop cannot spin.
int pwrite_all(int fd, const char *data, int64_t length, int64_t at)
{
  while (length > 0)
  {
    const ssize_t n = ::pwrite(fd, data, size_t(length), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    data += n, length -= n, at += n;
  }
  return 0;
}

// 0, -1 at the end of the file before `length` bytes, or the errno.
int pread_all(int fd, char *data, int64_t length, int64_t at)
{
  while (length > 0)
  {
    const ssize_t n = ::pread(fd, data, size_t(length), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    // Zero bytes means the file ends inside the range; -1 keeps that apart from an errno, which is
    // always positive.
    if (n == 0)
      return -1;
    data += n, length -= n, at += n;
  }
  return 0;
}

// A buffer of each disk thread for the hashes' reads.
char *thread_buffer(size_t size)
{
  // thread_local so each disk thread hashes in its own buffer. It only grows, and the pointer
  // stays valid until the same thread asks for a larger size.
  thread_local std::vector<char> buffer;
  if (buffer.size() < size)
    buffer.resize(size);
  return buffer.data();
}

// "top/rest" into its parts; a path of one component has no top (it lies in the save path).
void split_top(const std::string &path, std::string &top, std::string &rest)
{
  // Only the first slash splits: "game/sub/a.bin" gives top "game" and rest "sub/a.bin"; "a.bin"
  // gives an empty top and rest "a.bin".
  const size_t slash = path.find('/');
  if (slash == std::string::npos)
  {
    top.clear();
    rest = path;
  }
  else
  {
    top = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
}

// Two lowercase digits per byte, so a 20-byte hash gives 40 characters.
std::string hex(const lt::sha1_hash &hash)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : hash)
  {
    out += digits[(uint8_t(c) >> 4) & 15];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

} // namespace

// Offsets, sizes and pieces come from p.files, and names from mapped_files when there is one. Pad
// entries get no name. usePart starts all zero and is decided in checkFiles. Priorities not given
// in p default to default_priority.
VydDiskStorage::VydDiskStorage(const lt::storage_params &p, const std::atomic<size_t> &cap) : fileCap(cap)
{
  const lt::file_storage &layout = p.files;
  const lt::file_storage &named = p.mapped_files ? *p.mapped_files : p.files;
  const int n = layout.num_files();
  files.resize(size_t(n));
  for (int i = 0; i < n; ++i)
  {
    const lt::file_index_t f(i);
    FileEntry &e = files[size_t(i)];
    e.offset = layout.file_offset(f);
    e.size = layout.file_size(f);
    e.pad = layout.pad_file_at(f);
    if (e.pad)
      continue;
    const std::string path = named.file_path(f);
    e.nameStart = uint32_t(names.size());
    e.nameLength = uint32_t(path.size());
    names += path;
  }
  offsets.reserve(files.size());
  for (const FileEntry &e : files)
    offsets.push_back(e.offset);
  pieceLength = layout.piece_length();
  numPieces = layout.num_pieces();
  totalSize = layout.total_size();
  if (layout.v2())
  {
    sizes2.resize(size_t(numPieces));
    for (int i = 0; i < numPieces; ++i)
      sizes2[size_t(i)] = layout.piece_size2(lt::piece_index_t(i));
  }
  savePath = p.path;
  mode = p.mode;
  priorities.assign(size_t(n), lt::default_priority);
  for (int i = 0; i < n && i < int(p.priorities.size()); ++i)
    priorities[size_t(i)] = p.priorities[lt::file_index_t(i)];
  usePart.assign(size_t(n), 0);
  // Where the library keeps it, named alike, but in the torrent's top folder (the game
  // folder) rather than beside it.
  partName = "." + hex(p.info_hash) + ".parts";
  // The part file's folder is the top folder of the first named file. If that file lies directly
  // in the save path, partTop is empty and the part file is kept in the save path.
  for (const FileEntry &e : files)
    if (!e.pad)
    {
      std::string rest;
      split_top(names.substr(e.nameStart, e.nameLength), partTop, rest);
      break;
    }
}

VydDiskStorage::~VydDiskStorage() { closeAll(); }

// A name set by rename takes precedence over the torrent's own name.
std::string VydDiskStorage::path(int f) const
{
  auto it = renamed.find(f);
  if (it != renamed.end())
    return it->second;
  const FileEntry &e = files[size_t(f)];
  return names.substr(e.nameStart, e.nameLength);
}

// The last piece is shorter: with pieceLength 262144 and totalSize 600000, piece 2 starts at
// 524288 and has 75712 bytes.
int VydDiskStorage::pieceSize(int piece) const
{
  const int64_t start = int64_t(piece) * pieceLength;
  return int(std::min<int64_t>(pieceLength, totalSize - start));
}

// upper_bound minus one finds the last file starting at or before the range; among zero-size files
// sharing an offset, that is the one after them. visit gets the file, the offset in the file, the
// slice length and the slice's offset in the range. For example, with pieceLength 16384 and file 0
// of 10000 bytes, piece 0 start 8000 length 4000 gives (0, 8000, 2000, 0) and then (1, 0, 2000,
// 2000). It stops when visit returns false.
template <class Visit>
bool VydDiskStorage::forSlices(int piece, int start, int length, Visit visit) const
{
  int64_t at = int64_t(piece) * pieceLength + start;
  const int64_t end = at + length;
  size_t f = size_t(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin());
  f = f > 0 ? f - 1 : 0;
  while (at < end && f < files.size())
  {
    const FileEntry &e = files[f];
    if (at >= e.offset + e.size)
    {
      ++f;
      continue;
    }
    const int64_t n = std::min(end, e.offset + e.size) - at;
    if (!visit(int(f), at - e.offset, int(n), int(at - (end - length))))
      return false;
    at += n;
    ++f;
  }
  return true;
}

// Stops at the first failing slice, and the error names that slice's file. Slices before it stay
// written. Pad slices are dropped.
lt::storage_error VydDiskStorage::writeRange(int piece, int start, const char *data, int length)
{
  lt::storage_error error;
  forSlices(piece, start, length, [&](int f, int64_t offset, int n, int in) {
    const FileEntry &e = files[size_t(f)];
    if (e.pad)
      return true;
    if (usePart[size_t(f)])
    {
      VydPartFile *pf = partFile(true, error, f);
      // The part file is addressed by piece and offset within the piece, not by offset in the
      // file.
      const int result = pf ? pf->write(piece, start + in, data + in, n) : 0;
      if (result < 0)
        error = system_error(-result, f, lt::operation_t::partfile_write);
      return !error;
    }
    const int fd = fileFd(f, true, error);
    if (fd < 0)
      return false;
    if (const int result = pwrite_all(fd, data + in, n, offset); result != 0)
      error = system_error(result, f, lt::operation_t::file_write);
    return !error;
  });
  return error;
}

// Pad slices read as zeros. A file on disk that is too short gives end-of-file, not zeros.
lt::storage_error VydDiskStorage::readRange(int piece, int start, char *data, int length)
{
  lt::storage_error error;
  forSlices(piece, start, length, [&](int f, int64_t offset, int n, int in) {
    const FileEntry &e = files[size_t(f)];
    if (e.pad)
    {
      std::memset(data + in, 0, size_t(n));
      return true;
    }
    if (usePart[size_t(f)])
    {
      VydPartFile *pf = partFile(false, error, f);
      const int result = pf ? pf->read(piece, start + in, data + in, n) : 0;
      if (result < 0)
        error = system_error(-result, f, lt::operation_t::partfile_read);
      return !error;
    }
    const int fd = fileFd(f, false, error);
    if (fd < 0)
      return false;
    const int result = pread_all(fd, data + in, n, offset);
    if (result < 0)
      error = end_of_file(f);
    else if (result > 0)
      error = system_error(result, f, lt::operation_t::file_read);
    return !error;
  });
  return error;
}

// Keeps a running SHA-1 per v1 piece that grows only when a block lands exactly where it ends.
// Blocks at 0 and 16384 bring done to 32768. A block at 49152 then skips, and a later block at
// 32768 brings done to 49152, leaving the 49152 block for hash to read back. A write below done
// marks the piece broken, since the hashed bytes may have changed, and hash then reads it all.
void VydDiskStorage::hashWritten(int piece, int start, const char *data, int length)
{
  if (v2())
    return;
  PieceHash &h = hashes[piece];
  if (h.broken)
    return;
  if (start == h.done)
  {
    h.hasher.update(data, length);
    h.done += length;
  }
  else if (start < h.done)
    h.broken = true;
  // Past it: a block before it is still to come; the hash reads the rest back.
}

// With v2 blocks the whole piece is read once: the v1 hash comes from the buffer, and one SHA-256
// from each kBlock of pieceSize2. Without them, a v1 hash resumes from the running hash and reads
// only the rest. readBack counts the bytes read from disk. The running hash is dropped either way,
// so the next hash of the piece starts fresh.
lt::sha1_hash VydDiskStorage::hash(int piece, lt::span<lt::sha256_hash> v2Blocks, bool v1, lt::storage_error &error, int &readBack)
{
  lt::sha1_hash out;
  readBack = 0;
  const int size = pieceSize(piece);
  auto known = hashes.find(piece);
  if (!v2Blocks.empty())
  {
    char *buffer = thread_buffer(size_t(size));
    error = readRange(piece, 0, buffer, size);
    readBack = size;
    if (!error)
    {
      if (v1)
        out = lt::hasher(buffer, size).final();
      const int size2 = pieceSize2(piece);
      // For size2 40000 this makes three hashes over 16384, 16384 and 7232 bytes, or fewer if
      // v2Blocks is shorter.
      for (int k = 0, at = 0; at < size2 && k < int(v2Blocks.size()); ++k, at += kBlock)
        v2Blocks[k] = lt::hasher256(buffer + at, std::min(kBlock, size2 - at)).final();
    }
  }
  else if (v1)
  {
    lt::hasher h;
    int done = 0;
    // The running hash is copied, not moved, and used only if it is unbroken and no longer than
    // the piece.
    if (known != hashes.end() && !known->second.broken && known->second.done <= size)
    {
      h = known->second.hasher;
      done = known->second.done;
    }
    // Read in 1 MiB chunks so a large piece needs no buffer of its full size.
    char *buffer = thread_buffer(size_t(std::min(size, kHashChunk)));
    while (done < size && !error)
    {
      const int n = std::min(size - done, kHashChunk);
      error = readRange(piece, done, buffer, n);
      if (!error)
        h.update(buffer, n);
      done += n;
      readBack += n;
    }
    if (!error)
      out = h.final();
  }
  if (known != hashes.end())
    hashes.erase(known);
  return out;
}

// One v2 block at offset. A zero hash comes back when offset is at or past the piece's hashed end,
// or when the read fails, in which case error is set.
lt::sha256_hash VydDiskStorage::hash2(int piece, int offset, lt::storage_error &error)
{
  const int length = std::min(kBlock, pieceSize2(piece) - offset);
  if (length <= 0)
    return lt::sha256_hash();
  char *buffer = thread_buffer(size_t(kBlock));
  error = readRange(piece, offset, buffer, length);
  return error ? lt::sha256_hash() : lt::hasher256(buffer, length).final();
}

// The save path is opened once, and created with its parents only when create is set. Each top
// folder is opened relative to it and cached by name until closeAll. EEXIST from mkdirat is
// tolerated, for a folder made in the meantime.
int VydDiskStorage::folderFd(const std::string &top, bool create, lt::storage_error &error, int file)
{
  if (saveFd < 0)
  {
    saveFd = ::open(savePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (saveFd < 0 && errno == ENOENT && create)
    {
      std::error_code ec;
      std::filesystem::create_directories(savePath, ec);
      saveFd = ::open(savePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (saveFd < 0)
    {
      error = system_error(errno, file, lt::operation_t::file_open);
      return -1;
    }
  }
  if (top.empty())
    return saveFd;
  auto it = topFds.find(top);
  if (it != topFds.end())
    return it->second;
  // "." and ".." as a top would be the save path itself or its parent, not a game folder, so they
  // are refused.
  if (top == "." || top == "..")
  {
    error = system_error(EXDEV, file, lt::operation_t::file_open);
    return -1;
  }
  int fd = openat(saveFd, top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create)
  {
    if (mkdirat(saveFd, top.c_str(), 0777) != 0 && errno != EEXIST)
    {
      error = system_error(errno, file, lt::operation_t::mkdir);
      return -1;
    }
    fd = openat(saveFd, top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0)
  {
    error = system_error(errno, file, lt::operation_t::file_open);
    return -1;
  }
  topFds.emplace(top, fd);
  return fd;
}

// A cached descriptor serves any read, but a write through a read-only one first closes it and
// reopens the file for writing. The file is opened outside the lock with O_NONBLOCK, so a FIFO
// cannot stall the open. The new descriptor goes into the cache only after every check has passed.
int VydDiskStorage::fileFd(int f, bool write, lt::storage_error &error)
{
  {
    std::lock_guard<std::mutex> lock(openMutex);
    auto it = open.find(f);
    if (it != open.end())
    {
      if (!write || it->second.writable)
      {
        it->second.lastUse = lt::clock_type::now();
        return it->second.fd;
      }
      ::close(it->second.fd);
      open.erase(it);
    }
  }
  std::string top, rest;
  split_top(path(f), top, rest);
  const int folder = folderFd(top, write, error, f);
  if (folder < 0)
    return -1;
  const int fd = vyd_open_beneath(folder, rest, (write ? O_RDWR | O_CREAT : O_RDONLY) | O_NONBLOCK, 0666, write);
  if (fd < 0)
  {
    error = system_error(-fd, f, lt::operation_t::file_open);
    return -1;
  }
  struct stat st;
  int refused = 0;
  if (fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = EINVAL;
  // A second name may lie outside the game folder: nothing is written through it.
  else if (write && st.st_nlink > 1)
    refused = EMLINK;
  if (refused)
  {
    ::close(fd);
    error = system_error(refused, f, lt::operation_t::file_open);
    return -1;
  }
  // What lies past the entry's size (a longer file that was there, an older version of a
  // file that shrank) is no part of the game: a file written ends where its entry does.
  if (write && st.st_size > files[size_t(f)].size && ftruncate(fd, files[size_t(f)].size) != 0)
  {
    const int result = errno;
    ::close(fd);
    error = system_error(result, f, lt::operation_t::file_truncate);
    return -1;
  }
  // In allocate mode a file shorter than its entry gets its full size reserved when first opened
  // for writing.
  if (write && mode == lt::storage_mode_allocate && st.st_size < files[size_t(f)].size)
    if (const int result = posix_fallocate(fd, 0, files[size_t(f)].size); result != 0)
    {
      ::close(fd);
      error = system_error(result, f, lt::operation_t::file_fallocate);
      return -1;
    }
  std::lock_guard<std::mutex> lock(openMutex);
  // Read on every open so a changed cap takes effect. It is at least 1 so the loop always ends.
  // With cap 2 and files 3 and 5 cached, opening file 7 closes whichever of them was used least
  // recently.
  const size_t cap = std::max<size_t>(fileCap.load(), 1);
  while (open.size() >= cap)
  {
    auto oldest = open.begin();
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse)
        oldest = it;
    ::close(oldest->second.fd);
    open.erase(oldest);
  }
  open[f] = OpenFile{fd, write, lt::clock_type::now()};
  return fd;
}

void VydDiskStorage::closeFile(int f)
{
  std::lock_guard<std::mutex> lock(openMutex);
  auto it = open.find(f);
  if (it == open.end())
    return;
  ::close(it->second.fd);
  open.erase(it);
}

// Every cached descriptor goes, including the save and top folders. The next access opens them
// again from savePath, which move and removeFiles rely on.
void VydDiskStorage::closeAll()
{
  {
    std::lock_guard<std::mutex> lock(openMutex);
    for (auto &[f, o] : open)
      ::close(o.fd);
    open.clear();
  }
  if (part)
    part->close();
  for (auto &[top, fd] : topFds)
    ::close(fd);
  topFds.clear();
  if (saveFd >= 0)
    ::close(saveFd);
  saveFd = -1;
}

std::vector<lt::open_file_state> VydDiskStorage::openFiles() const
{
  std::lock_guard<std::mutex> lock(openMutex);
  std::vector<lt::open_file_state> out;
  for (const auto &[f, o] : open)
    out.push_back({lt::file_index_t(f), o.writable ? lt::file_open_mode::read_write : lt::file_open_mode::read_only, o.lastUse});
  return out;
}

// -1 when the folder or the file is missing or the file is not regular. It opens with O_PATH,
// creates no folders and does not touch the file cache.
int64_t VydDiskStorage::sizeOnDisk(int f)
{
  std::string top, rest;
  split_top(path(f), top, rest);
  lt::storage_error ignored;
  const int folder = folderFd(top, false, ignored, f);
  if (folder < 0)
    return -1;
  const int fd = vyd_open_beneath(folder, rest, O_PATH, 0);
  if (fd < 0)
    return -1;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? int64_t(st.st_size) : -1;
}

// The folder is looked up on each call and handed to the existing part file, since closeAll may
// have replaced its descriptor. nullptr with error set when the folder is missing and create is
// false.
VydPartFile *VydDiskStorage::partFile(bool create, lt::storage_error &error, int file)
{
  const int folder = folderFd(partTop, create, error, file);
  if (folder < 0)
    return nullptr;
  if (!part)
    part = std::make_unique<VydPartFile>(folder, partName, numPieces, pieceLength);
  else
    part->setFolder(folder);
  return part.get();
}

// sizeOnDisk != 0 covers a missing file (-1), which is created, and a file with bytes, which
// fileFd cuts to its zero size. It is closed at once so it holds no cache slot.
bool VydDiskStorage::makeEmptyFiles(lt::storage_error &error)
{
  // Opened for writing also when something is there already: a file with bytes is cut to
  // none, anything else is refused.
  for (size_t f = 0; f < files.size(); ++f)
    if (!files[f].pad && files[f].size == 0 && priorities[f] != lt::dont_download && !usePart[f] &&
        sizeOnDisk(int(f)) != 0)
    {
      if (fileFd(int(f), true, error) < 0)
        return false;
      closeFile(int(f));
    }
  return true;
}

// sizes uses -2 for "not looked up yet", since sizeOnDisk returns -1 for a missing file. The order
// of steps is: decide which files use the part file, load it, create empty files, then check the
// pieces in have.
lt::status_t VydDiskStorage::checkFiles(const lt::typed_bitfield<lt::piece_index_t> &have, bool seed, lt::storage_error &error)
{
  std::vector<int64_t> sizes(files.size(), -2);
  auto sizeOf = [&](int f) {
    if (sizes[size_t(f)] == -2)
      sizes[size_t(f)] = sizeOnDisk(f);
    return sizes[size_t(f)];
  };
  // A file left out keeps its blocks in the part file unless it is on disk already.
  for (size_t f = 0; f < files.size(); ++f)
    usePart[f] = !files[f].pad && priorities[f] == lt::dont_download && sizeOf(int(f)) < 0;
  if (VydPartFile *pf = partFile(false, error, -1))
  {
    if (const int result = pf->load(); result < 0)
    {
      error = system_error(-result, -1, lt::operation_t::partfile_read);
      return lt::status_t::fatal_disk_error;
    }
  }
  // A missing part file folder only means no part file yet, so its error is cleared.
  error = lt::storage_error();
  if (!makeEmptyFiles(error))
    return lt::status_t::fatal_disk_error;
  if (seed)
  {
    for (size_t f = 0; f < files.size(); ++f)
      if (!files[f].pad && priorities[f] != lt::dont_download && sizeOf(int(f)) != files[f].size)
      {
        error = lt::storage_error(lt::error_code(lt::errors::mismatching_file_size), lt::file_index_t(int(f)),
          lt::operation_t::file_stat);
        return lt::status_t::need_full_check;
      }
    return lt::status_t::no_error;
  }
  // Every piece said to be present must have its bytes on disk (or in the part file).
  const int pieces = std::min(have.size(), numPieces);
  for (int p = 0; p < pieces; ++p)
  {
    if (!have.get_bit(lt::piece_index_t(p)))
      continue;
    forSlices(p, 0, pieceSize(p), [&](int f, int64_t offset, int n, int) {
      if (files[size_t(f)].pad)
        return true;
      if (usePart[size_t(f)])
      {
        if (!part || !part->has(p))
          error = system_error(ENOENT, f, lt::operation_t::partfile_read);
      }
      else if (sizeOf(f) < 0)
        error = system_error(ENOENT, f, lt::operation_t::file_stat);
      else if (sizeOf(f) < offset + n)
        error = lt::storage_error(lt::error_code(lt::errors::mismatching_file_size), lt::file_index_t(f),
          lt::operation_t::file_stat);
      return !error;
    });
    if (error)
      return lt::status_t::need_full_check;
  }
  // A wanted file with pieces present may never be written again (all of them are): when
  // it is longer than its entry it is cut here; the bytes past the entry are none of the
  // game's. (Any other file is cut when it is first opened for writing.)
  for (size_t f = 0; f < files.size(); ++f)
  {
    // A file that no present piece touched still has -2 here, so it is skipped and cut later on
    // its first write-open.
    const int64_t size = sizes[f];
    if (size <= files[f].size || files[f].pad || usePart[f] || priorities[f] == lt::dont_download)
      continue;
    if (fileFd(int(f), true, error) < 0)
      return lt::status_t::fatal_disk_error;
    closeFile(int(f));
  }
  // No pieces known: whatever is on disk is checked by the library.
  if (have.empty())
  {
    for (size_t f = 0; f < files.size(); ++f)
      if (!files[f].pad && sizeOf(int(f)) > 0)
        return lt::status_t::need_full_check;
    if (part && !part->empty())
      return lt::status_t::need_full_check;
  }
  return lt::status_t::no_error;
}

// Copies a now-wanted file's bytes from the part file into the file, piece by piece. With
// pieceLength 16384, file offset 20000 and size 30000, the pieces run 1 to 3. For piece 1, bytes
// 3616 to 16384 of the piece go to file offsets 0 to 12768. Pieces not held in the part file are
// skipped.
lt::storage_error VydDiskStorage::exportFromPart(int f)
{
  lt::storage_error error;
  const FileEntry &e = files[size_t(f)];
  if (!part || e.size == 0)
    return error;
  VydPartFile *pf = partFile(false, error, f);
  if (!pf)
    return error;
  const int first = int(e.offset / pieceLength);
  const int last = int((e.offset + e.size - 1) / pieceLength);
  std::vector<char> buffer;
  for (int p = first; p <= last && !error; ++p)
  {
    if (!pf->has(p))
      continue;
    const int64_t pieceStart = int64_t(p) * pieceLength;
    const int64_t from = std::max(e.offset, pieceStart);
    const int64_t to = std::min(e.offset + e.size, pieceStart + pieceSize(p));
    buffer.resize(size_t(to - from));
    if (const int result = pf->read(p, int(from - pieceStart), buffer.data(), int(to - from)); result < 0)
    {
      error = system_error(-result, f, lt::operation_t::partfile_read);
      break;
    }
    const int fd = fileFd(f, true, error);
    if (fd < 0)
      break;
    if (const int result = pwrite_all(fd, buffer.data(), to - from, from - e.offset); result != 0)
    {
      error = system_error(result, f, lt::operation_t::partfile_move);
      break;
    }
    // The piece's slot goes when no other file of it keeps blocks there.
    bool kept = false;
    // usePart of f was cleared by setPriorities before this call, and g != f keeps this check
    // right even if it was not.
    forSlices(p, 0, pieceSize(p), [&](int g, int64_t, int, int) {
      kept = kept || (g != f && usePart[size_t(g)]);
      return !kept;
    });
    if (!kept)
      pf->free(p);
  }
  if (!error && pf->empty())
    pf->remove();
  return error;
}

// Wanted again: the file's blocks leave the part file. Left out: it uses the part file only if
// nothing is on disk for it. The first error stops the loop, leaving later files' priorities as
// they were.
lt::storage_error VydDiskStorage::setPriorities(const lt::aux::vector<lt::download_priority_t, lt::file_index_t> &wanted)
{
  lt::storage_error error;
  for (size_t f = 0; f < files.size() && !error; ++f)
  {
    if (files[f].pad)
      continue;
    const lt::download_priority_t now =
      f < size_t(wanted.size()) ? wanted[lt::file_index_t(int(f))] : lt::default_priority;
    const lt::download_priority_t before = priorities[f];
    if (before == lt::dont_download && now != lt::dont_download && usePart[f])
    {
      usePart[f] = 0;
      error = exportFromPart(int(f));
    }
    else if (before != lt::dont_download && now == lt::dont_download)
      usePart[f] = sizeOnDisk(int(f)) < 0;
    priorities[f] = now;
  }
  if (!error)
    makeEmptyFiles(error);
  return error;
}

// The cached descriptor is closed first, so later writes reopen the file under the new name. A
// missing old folder or file is not an error: the new name is simply recorded and used once the
// file is first written.
lt::storage_error VydDiskStorage::rename(int f, const std::string &name)
{
  lt::storage_error error;
  closeFile(f);
  const std::string old = path(f);
  if (old != name)
  {
    std::string oldTop, oldRest, newTop, newRest, oldName, newName;
    split_top(old, oldTop, oldRest);
    split_top(name, newTop, newRest);
    const int from = folderFd(oldTop, false, error, f);
    const int fromParent = from < 0 ? -ENOENT : vyd_open_parent_beneath(from, oldRest, oldName);
    // A failure to open the old folder is already handled as a missing file, so its error is
    // cleared.
    error = lt::storage_error();
    if (fromParent >= 0)
    {
      const int to = folderFd(newTop, true, error, f);
      const int toParent = to < 0 ? -1 : vyd_open_parent_beneath(to, newRest, newName, true);
      if (to >= 0 && toParent < 0)
        error = system_error(-toParent, f, lt::operation_t::file_rename);
      // A file not written yet has nothing on disk to move.
      else if (toParent >= 0 && renameat(fromParent, oldName.c_str(), toParent, newName.c_str()) != 0 && errno != ENOENT)
        error = system_error(errno, f, lt::operation_t::file_rename);
      if (toParent >= 0)
        ::close(toParent);
      ::close(fromParent);
    }
    else if (fromParent != -ENOENT)
      error = system_error(-fromParent, f, lt::operation_t::file_rename);
  }
  if (!error)
    renamed[f] = name;
  return error;
}

// Unlinks each named file, then every folder between a top folder and a file, deepest first. A
// folder with anything left in it stays, since AT_REMOVEDIR fails on it and that failure is
// ignored. The top folders are not in the set. The part file is removed even when withFiles is
// false.
lt::storage_error VydDiskStorage::removeFiles(bool withFiles)
{
  lt::storage_error error;
  closeAll();
  if (withFiles)
  {
    std::set<std::pair<std::string, std::string>> folders; // (top, folder below it)
    for (size_t f = 0; f < files.size(); ++f)
    {
      if (files[f].pad)
        continue;
      std::string top, rest, name;
      split_top(path(int(f)), top, rest);
      lt::storage_error ignored;
      const int folder = folderFd(top, false, ignored, int(f));
      if (folder < 0)
        continue;
      for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1))
        folders.emplace(top, rest.substr(0, slash));
      const int parent = vyd_open_parent_beneath(folder, rest, name);
      if (parent < 0)
        continue;
      if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT && !error)
        error = system_error(errno, int(f), lt::operation_t::file_remove);
      ::close(parent);
    }
    // Deepest first; a folder that still holds something stays.
    std::vector<std::pair<std::string, std::string>> ordered(folders.begin(), folders.end());
    // A folder's path is always longer than its parent's, so sorting by length puts "a/b" before
    // "a".
    std::sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.second.size() > b.second.size(); });
    for (const auto &[top, below] : ordered)
    {
      lt::storage_error ignored;
      const int folder = folderFd(top, false, ignored, -1);
      std::string name;
      const int parent = folder < 0 ? -1 : vyd_open_parent_beneath(folder, below, name);
      if (parent >= 0)
      {
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        ::close(parent);
      }
    }
  }
  lt::storage_error ignored;
  if (VydPartFile *pf = partFile(false, ignored, -1))
    if (const int result = pf->remove(); result < 0 && !error)
      error = system_error(-result, -1, lt::operation_t::file_remove);
  // folderFd and partFile above reopened descriptors, and they are dropped again.
  closeAll();
  return error;
}

// Folders are opened fresh relative to either save path rather than through the cache, which still
// points at the old one. The part file comes last in relatives, so i + 1 < size marks a torrent
// file. The first failure returns fatal_disk_error; entries moved before it stay in the target,
// and savePath changes only when all succeed.
lt::status_t VydDiskStorage::move(const std::string &target, lt::move_flags_t flags, lt::storage_error &error)
{
  closeAll();
  const std::string oldSave = savePath;
  // Each file's folder below the old and the new save path.
  auto parentIn = [&](const std::string &save, const std::string &relative, bool create, std::string &name) {
    const int base = ::open(save.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base < 0)
      return -errno;
    std::string top, rest;
    split_top(relative, top, rest);
    int folder = base;
    if (!top.empty())
    {
      folder = openat(base, top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0 && errno == ENOENT && create && mkdirat(base, top.c_str(), 0777) == 0)
        folder = openat(base, top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0)
      {
        const int e = errno;
        ::close(base);
        return -e;
      }
    }
    const int parent = vyd_open_parent_beneath(folder, rest, name, create);
    if (folder != base)
      ::close(folder);
    ::close(base);
    return parent;
  };
  std::vector<std::string> relatives;
  for (size_t f = 0; f < files.size(); ++f)
    if (!files[f].pad)
      relatives.push_back(path(int(f)));
  relatives.push_back(partTop.empty() ? partName : partTop + "/" + partName);
  auto exists = [&](const std::string &save, const std::string &relative) {
    std::string name;
    const int parent = parentIn(save, relative, false, name);
    if (parent < 0)
      return false;
    struct stat st;
    const bool found = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(parent);
    return found;
  };
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  // With fail_if_exist every entry is checked before anything moves, so a clash leaves both
  // folders untouched.
  if (flags == lt::move_flags_t::fail_if_exist)
    for (size_t i = 0; i < relatives.size(); ++i)
      if (exists(target, relatives[i]))
      {
        error = system_error(EEXIST, i + 1 < relatives.size() ? fileOf(relatives[i]) : -1, lt::operation_t::file_stat);
        return lt::status_t::file_exist;
      }
  for (size_t i = 0; i < relatives.size(); ++i)
  {
    const std::string &relative = relatives[i];
    const int f = i + 1 < relatives.size() ? fileOf(relative) : -1;
    std::string fromName, toName;
    const int from = parentIn(oldSave, relative, false, fromName);
    if (from < 0)
      continue;
    struct stat st;
    if (fstatat(from, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (flags == lt::move_flags_t::dont_replace && exists(target, relative)))
    {
      ::close(from);
      continue;
    }
    const int to = parentIn(target, relative, true, toName);
    int result = to < 0 ? -to : 0;
    if (!result && renameat(from, fromName.c_str(), to, toName.c_str()) != 0)
      result = errno;
    // Another file system: copied, then the original removed.
    if (result == EXDEV)
      result = copyAcross(from, fromName, to, toName);
    if (to >= 0)
      ::close(to);
    ::close(from);
    if (result)
    {
      error = system_error(result, f, lt::operation_t::file_rename);
      return lt::status_t::fatal_disk_error;
    }
  }
  savePath = target;
  return lt::status_t::no_error;
}

// Linear search over current names; -1 when no file has that name.
int VydDiskStorage::fileOf(const std::string &relative) const
{
  for (size_t f = 0; f < files.size(); ++f)
    if (!files[f].pad && path(int(f)) == relative)
      return int(f);
  return -1;
}

// Returns 0 or an errno. The target is cut to zero and filled in 1 MiB reads. The source is
// unlinked only after the whole copy has succeeded, so a failed copy keeps the source and leaves a
// partial target.
int VydDiskStorage::copyAcross(int fromFolder, const std::string &fromName, int toFolder, const std::string &toName)
{
  // Neither end may block (a FIFO) nor be anything but a regular file: the descriptor, or
  // the errno of the refusal (EINVAL for another kind of file).
  auto regular = [](int fd) {
    if (fd < 0)
      return -errno;
    const int kept = vy_keep_if_regular(fd);
    return kept == kVyNotRegularFile ? -EINVAL : kept;
  };
  const int in = regular(openat(fromFolder, fromName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (in < 0)
    return -in;
  const int out =
    regular(openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out < 0 || ftruncate(out, 0) != 0)
  {
    const int e = out < 0 ? -out : errno;
    ::close(in);
    if (out >= 0)
      ::close(out);
    return e;
  }
  std::vector<char> buffer(1 << 20);
  int result = 0;
  for (int64_t at = 0;;)
  {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      result = n < 0 ? errno : 0;
      break;
    }
    if ((result = pwrite_all(out, buffer.data(), n, at)) != 0)
      break;
    at += n;
  }
  ::close(in);
  ::close(out);
  if (!result && unlinkat(fromFolder, fromName.c_str(), 0) != 0)
    result = errno;
  return result;
}
