#include "vyplex/downloader/vydDiskIo.h"

#include "vyplex/downloader/vydOpenBeneath.h"
#include "vyplex/downloader/vydPartFile.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int kBlock = lt::default_block_size;
// Largest read of a hash at once.
constexpr int kHashChunk = 1 << 20;
// Most completions a disk thread keeps before it hands them to the network thread.
constexpr size_t kBatch = 32;
// The completions of the jobs the disk thread runs now, kept for one hand-over.
thread_local std::vector<std::unique_ptr<struct Call>> *workerCalls = nullptr;

lt::storage_error system_error(int error, int file, lt::operation_t op)
{
  return lt::storage_error(lt::error_code(error, lt::system_category()), lt::file_index_t(file), op);
}

lt::storage_error end_of_file(int file)
{
  return lt::storage_error(lt::error_code(boost::asio::error::eof), lt::file_index_t(file), lt::operation_t::file_read);
}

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
    if (n == 0)
      return -1;
    data += n, length -= n, at += n;
  }
  return 0;
}

// A buffer of each disk thread for the hashes' reads.
char *thread_buffer(size_t size)
{
  thread_local std::vector<char> buffer;
  if (buffer.size() < size)
    buffer.resize(size);
  return buffer.data();
}

// "top/rest" into its parts; a path of one component has no top (it lies in the save path).
void split_top(const std::string &path, std::string &top, std::string &rest)
{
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

class Storage;

struct Job
{
  virtual ~Job() = default;
  virtual void run(Storage &s) = 0;
};

template <class F>
struct JobOf final : Job
{
  explicit JobOf(F &&fn) : f(std::move(fn)) {}
  void run(Storage &s) override { f(s); }
  F f;
};

struct Call
{
  virtual ~Call() = default;
  virtual void run() = 0;
};

template <class F>
struct CallOf final : Call
{
  explicit CallOf(F &&fn) : f(std::move(fn)) {}
  void run() override { f(); }
  F f;
};

// Completion handlers waiting for the network thread. Shared with the posted drain, which
// may run (or be dropped with the library's event loop) after the disk I/O is gone.
struct Completions
{
  std::mutex mutex;
  std::vector<std::unique_ptr<Call>> queue;
  bool posted = false;
  void run()
  {
    std::vector<std::unique_ptr<Call>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(queue);
      posted = false;
    }
    for (auto &call : batch)
      call->run();
  }
};

// The blocks handed to the disk threads and the buffers of reads: kept for reuse rather
// than returned to malloc, which trims and grows its heap (page faults) at this rate.
// Shared with the buffers lent to the library, which may outlive the disk I/O.
class BlockPool final : public lt::buffer_allocator_interface
{
public:
  // One for the process, never destroyed: the library may give a buffer back after the
  // disk I/O that lent it is gone.
  static BlockPool &instance()
  {
    static BlockPool *const pool = new BlockPool;
    return *pool;
  }

  char *take(int size)
  {
    if (size == kBlock)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!spare.empty())
      {
        char *b = spare.back();
        spare.pop_back();
        return b;
      }
    }
    return new char[size_t(std::max(size, kBlock))];
  }
  void give(char *b, int size)
  {
    if (size <= kBlock)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (spare.size() < kKept)
      {
        spare.push_back(b);
        return;
      }
    }
    delete[] b;
  }
  // The library gives back read buffers without their size: each is a block or larger,
  // and only blocks are kept (larger ones are freed by the read's own holder below).
  void free_disk_buffer(char *b) override { give(b, kBlock); }
private:
  static constexpr size_t kKept = 512;
  std::mutex mutex;
  std::vector<char *> spare;
};

// Gives a buffer of the pool back (all its buffers are a block or more).
struct PoolFree
{
  void operator()(char *b) const { BlockPool::instance().give(b, kBlock); }
};

// One torrent's files as the disk I/O sees them. Everything but the job queue and the
// table of open files is touched only by the job of the torrent that runs (one at a time).
class Storage
{
public:
  Storage(const lt::storage_params &p, const std::atomic<size_t> &fileCap) : fileCap(fileCap)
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
    for (const FileEntry &e : files)
      if (!e.pad)
      {
        std::string rest;
        split_top(names.substr(e.nameStart, e.nameLength), partTop, rest);
        break;
      }
  }

  ~Storage() { closeAll(); }

  std::string path(int f) const
  {
    auto it = renamed.find(f);
    if (it != renamed.end())
      return it->second;
    const FileEntry &e = files[size_t(f)];
    return names.substr(e.nameStart, e.nameLength);
  }

  int pieceSize(int piece) const
  {
    const int64_t start = int64_t(piece) * pieceLength;
    return int(std::min<int64_t>(pieceLength, totalSize - start));
  }
  int pieceSize2(int piece) const { return sizes2.empty() ? pieceSize(piece) : sizes2[size_t(piece)]; }
  bool v2() const { return !sizes2.empty(); }

  // visit(file, offset in the file, length, offset in the range) for each file the range
  // of the piece covers, in order; stops at the first visit that returns false.
  template <class Visit>
  bool forSlices(int piece, int start, int length, Visit visit) const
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

  lt::storage_error writeRange(int piece, int start, const char *data, int length)
  {
    lt::storage_error error;
    forSlices(piece, start, length, [&](int f, int64_t offset, int n, int in) {
      const FileEntry &e = files[size_t(f)];
      if (e.pad)
        return true;
      if (usePart[size_t(f)])
      {
        VydPartFile *pf = partFile(true, error, f);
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

  lt::storage_error readRange(int piece, int start, char *data, int length)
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

  // Hashes the block just written when it continues the piece's blocks written in order.
  void hashWritten(int piece, int start, const char *data, int length)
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

  // readBack: the bytes read from disk for it (what was not hashed as it was written).
  lt::sha1_hash hash(int piece, lt::span<lt::sha256_hash> v2Blocks, bool v1, lt::storage_error &error, int &readBack)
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
        for (int k = 0, at = 0; at < size2 && k < int(v2Blocks.size()); ++k, at += kBlock)
          v2Blocks[k] = lt::hasher256(buffer + at, std::min(kBlock, size2 - at)).final();
      }
    }
    else if (v1)
    {
      lt::hasher h;
      int done = 0;
      if (known != hashes.end() && !known->second.broken && known->second.done <= size)
      {
        h = known->second.hasher;
        done = known->second.done;
      }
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

  lt::sha256_hash hash2(int piece, int offset, lt::storage_error &error)
  {
    const int length = std::min(kBlock, pieceSize2(piece) - offset);
    if (length <= 0)
      return lt::sha256_hash();
    char *buffer = thread_buffer(size_t(kBlock));
    error = readRange(piece, offset, buffer, length);
    return error ? lt::sha256_hash() : lt::hasher256(buffer, length).final();
  }

  // The folder `top` of the save path (the save path itself for an empty top), opened
  // following links: the game folder and the folders above it are the user's choice.
  int folderFd(const std::string &top, bool create, lt::storage_error &error, int file)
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

  // The descriptor of file f, opened below its top folder without following links; for
  // writing also created, and refused when the file has another name.
  int fileFd(int f, bool write, lt::storage_error &error)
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
    if (write && mode == lt::storage_mode_allocate && st.st_size < files[size_t(f)].size)
      if (const int result = posix_fallocate(fd, 0, files[size_t(f)].size); result != 0)
      {
        ::close(fd);
        error = system_error(result, f, lt::operation_t::file_fallocate);
        return -1;
      }
    std::lock_guard<std::mutex> lock(openMutex);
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

  void closeFile(int f)
  {
    std::lock_guard<std::mutex> lock(openMutex);
    auto it = open.find(f);
    if (it == open.end())
      return;
    ::close(it->second.fd);
    open.erase(it);
  }

  // Closes every file and folder: they are opened again by the next job that needs them.
  void closeAll()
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

  std::vector<lt::open_file_state> openFiles() const
  {
    std::lock_guard<std::mutex> lock(openMutex);
    std::vector<lt::open_file_state> out;
    for (const auto &[f, o] : open)
      out.push_back({lt::file_index_t(f), o.writable ? lt::file_open_mode::read_write : lt::file_open_mode::read_only, o.lastUse});
    return out;
  }

  // The size of file f on disk; -1 when it is missing or no regular file.
  int64_t sizeOnDisk(int f)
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

  VydPartFile *partFile(bool create, lt::storage_error &error, int file)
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

  // Makes the empty wanted files that no write will make.
  bool makeEmptyFiles(lt::storage_error &error)
  {
    for (size_t f = 0; f < files.size(); ++f)
      if (!files[f].pad && files[f].size == 0 && priorities[f] != lt::dont_download && !usePart[f] &&
          sizeOnDisk(int(f)) < 0)
      {
        if (fileFd(int(f), true, error) < 0)
          return false;
        closeFile(int(f));
      }
    return true;
  }

  lt::status_t checkFiles(const lt::typed_bitfield<lt::piece_index_t> &have, bool seed, lt::storage_error &error)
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

  // Moves file f's blocks out of the part file into the file (it is wanted now).
  lt::storage_error exportFromPart(int f)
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

  lt::storage_error setPriorities(const lt::aux::vector<lt::download_priority_t, lt::file_index_t> &wanted)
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

  lt::storage_error rename(int f, const std::string &name)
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

  // Removes the torrent's files and the folders they leave empty; the first failure.
  lt::storage_error removeFiles(bool withFiles)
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
    closeAll();
    return error;
  }

  // Moves every file (and the part file) below a new save path.
  lt::status_t move(const std::string &target, lt::move_flags_t flags, lt::storage_error &error)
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

  int fileOf(const std::string &relative) const
  {
    for (size_t f = 0; f < files.size(); ++f)
      if (!files[f].pad && path(int(f)) == relative)
        return int(f);
    return -1;
  }

  static int copyAcross(int fromFolder, const std::string &fromName, int toFolder, const std::string &toName)
  {
    const int in = openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
      return errno;
    const int out = openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0)
    {
      const int e = errno;
      ::close(in);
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

  // The job queue (guarded by the disk I/O's mutex).
  std::deque<std::unique_ptr<Job>> jobs;
  bool scheduled = false;

  std::unordered_map<int, PieceHash> hashes;

private:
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
};

class DiskIo final : public lt::disk_interface
{
public:
  DiskIo(lt::io_context &context, const lt::settings_interface &s, lt::counters &c) : ioc(context), settings(s), counters(c)
  {
    settings_updated();
    const int wanted = settings.get_int(lt::settings_pack::aio_threads);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0, n = std::clamp(wanted, 1, cores); i < n; ++i)
      threads.emplace_back([this] { work(); });
  }

  ~DiskIo() override { abort(true); }

  lt::storage_holder new_torrent(const lt::storage_params &p, const std::shared_ptr<void> &) override
  {
    auto storage = std::make_shared<Storage>(p, fileCap);
    lt::storage_index_t index;
    if (freeSlots.empty())
    {
      index = lt::storage_index_t(uint32_t(storages.size()));
      storages.push_back(std::move(storage));
    }
    else
    {
      index = freeSlots.back();
      freeSlots.pop_back();
      storages[size_t(static_cast<uint32_t>(index))] = std::move(storage);
    }
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override
  {
    // Jobs still queued keep the storage until they have run.
    storages[size_t(static_cast<uint32_t>(index))].reset();
    freeSlots.push_back(index);
  }

  void async_read(lt::storage_index_t index, const lt::peer_request &r,
    std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> handler, lt::disk_job_flags_t) override
  {
    enqueue(index, [this, r, h = std::move(handler)](Storage &s) mutable {
      BlockPool &pool = BlockPool::instance();
      std::unique_ptr<char[], PoolFree> buffer(pool.take(r.length));
      lt::storage_error error = s.readRange(static_cast<int>(r.piece), r.start, buffer.get(), r.length);
      counters.inc_stats_counter(lt::counters::num_read_ops);
      counters.inc_stats_counter(lt::counters::num_blocks_read, (r.length + kBlock - 1) / kBlock);
      post([h = std::move(h), buffer = std::move(buffer), length = r.length, error]() mutable {
        if (error)
          h(lt::disk_buffer_holder(), error);
        else
          h(lt::disk_buffer_holder(BlockPool::instance(), buffer.release(), length), error);
      });
    });
  }

  bool async_write(lt::storage_index_t index, const lt::peer_request &r, const char *buf,
    std::shared_ptr<lt::disk_observer> observer, std::function<void(const lt::storage_error &)> handler,
    lt::disk_job_flags_t) override
  {
    // The library's buffer is its own again when this returns: the block is copied.
    std::unique_ptr<char[], PoolFree> copy(BlockPool::instance().take(r.length));
    std::memcpy(copy.get(), buf, size_t(r.length));
    bool full = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      queuedBytes += r.length;
      full = queuedBytes > int64_t(maxQueued.load());
      if (full)
      {
        writesBlocked = true;
        if (observer)
          observers.push_back(std::move(observer));
      }
    }
    enqueue(index, [this, r, copy = std::move(copy), h = std::move(handler)](Storage &s) mutable {
      const int piece = static_cast<int>(r.piece);
      lt::storage_error error = s.writeRange(piece, r.start, copy.get(), r.length);
      if (error)
        s.hashes[piece].broken = true;
      else
        s.hashWritten(piece, r.start, copy.get(), r.length);
      copy.reset();
      counters.inc_stats_counter(lt::counters::num_write_ops);
      counters.inc_stats_counter(lt::counters::num_blocks_written, (r.length + kBlock - 1) / kBlock);
      post([h = std::move(h), error] { h(error); });
      written(r.length);
    });
    return full;
  }

  void async_hash(lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
    lt::disk_job_flags_t flags, std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, piece, v2, flags, h = std::move(handler)](Storage &s) mutable {
      lt::storage_error error;
      int readBack = 0;
      const lt::sha1_hash hash = s.hash(static_cast<int>(piece), v2, bool(flags & disk_interface::v1_hash), error, readBack);
      const int blocks = (readBack + kBlock - 1) / kBlock;
      counters.inc_stats_counter(lt::counters::num_blocks_read, blocks);
      counters.inc_stats_counter(lt::counters::num_read_back, blocks);
      post([h = std::move(h), piece, hash, error] { h(piece, hash, error); });
    });
  }

  void async_hash2(lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, piece, offset, h = std::move(handler)](Storage &s) mutable {
      lt::storage_error error;
      const lt::sha256_hash hash = s.hash2(static_cast<int>(piece), offset, error);
      post([h = std::move(h), piece, hash, error] { h(piece, hash, error); });
    });
  }

  void async_move_storage(lt::storage_index_t index, std::string path, lt::move_flags_t flags,
    std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, path = std::move(path), flags, h = std::move(handler)](Storage &s) mutable {
      lt::storage_error error;
      const lt::status_t status = s.move(path, flags, error);
      post([h = std::move(h), status, path, error] { h(status, path, error); });
    });
  }

  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override
  {
    enqueue(index, [this, h = std::move(handler)](Storage &s) mutable {
      s.closeAll();
      if (h)
        post(std::move(h));
    });
  }

  void async_check_files(lt::storage_index_t index, const lt::add_torrent_params *resume,
    lt::aux::vector<std::string, lt::file_index_t>, std::function<void(lt::status_t, const lt::storage_error &)> handler) override
  {
    // What the check needs is copied now: the parameters need not outlive this call.
    lt::typed_bitfield<lt::piece_index_t> have;
    bool seed = false;
    if (resume)
    {
      have = resume->have_pieces;
      seed = bool(resume->flags & lt::torrent_flags::seed_mode);
    }
    enqueue(index, [this, have = std::move(have), seed, h = std::move(handler)](Storage &s) mutable {
      lt::storage_error error;
      const lt::status_t status = s.checkFiles(have, seed, error);
      post([h = std::move(h), status, error] { h(status, error); });
    });
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override
  {
    async_release_files(index, std::move(handler));
  }

  void async_rename_file(lt::storage_index_t index, lt::file_index_t file, std::string name,
    std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, file, name = std::move(name), h = std::move(handler)](Storage &s) mutable {
      const lt::storage_error error = s.rename(static_cast<int>(file), name);
      post([h = std::move(h), name, file, error] { h(name, file, error); });
    });
  }

  void async_delete_files(lt::storage_index_t index, lt::remove_flags_t options,
    std::function<void(const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, options, h = std::move(handler)](Storage &s) mutable {
      const lt::storage_error error = s.removeFiles(bool(options & lt::session_handle::delete_files));
      post([h = std::move(h), error] { h(error); });
    });
  }

  void async_set_file_priority(lt::storage_index_t index, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(const lt::storage_error &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) override
  {
    enqueue(index, [this, prio = std::move(prio), h = std::move(handler)](Storage &s) mutable {
      const lt::storage_error error = s.setPriorities(prio);
      post([h = std::move(h), error, prio = std::move(prio)]() mutable { h(error, std::move(prio)); });
    });
  }

  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece, std::function<void(lt::piece_index_t)> handler) override
  {
    enqueue(index, [this, piece, h = std::move(handler)](Storage &s) mutable {
      s.hashes.erase(static_cast<int>(piece));
      post([h = std::move(h), piece] { h(piece); });
    });
  }

  void update_stats_counters(lt::counters &c) const override
  {
    std::lock_guard<std::mutex> lock(mutex);
    c.set_value(lt::counters::queued_write_bytes, queuedBytes);
    c.set_value(lt::counters::queued_disk_jobs, queuedJobs);
  }

  std::vector<lt::open_file_state> get_status(lt::storage_index_t index) const override
  {
    const size_t i = size_t(static_cast<uint32_t>(index));
    return i < storages.size() && storages[i] ? storages[i]->openFiles() : std::vector<lt::open_file_state>();
  }

  void abort(bool wait) override
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (!wait)
      return;
    for (std::thread &t : threads)
      if (t.joinable())
        t.join();
  }

  // Not called after every batch by the library: enqueue wakes a thread itself.
  void submit_jobs() override {}

  void settings_updated() override
  {
    maxQueued = std::max(settings.get_int(lt::settings_pack::max_queued_disk_bytes), kBlock);
    fileCap = size_t(std::max(settings.get_int(lt::settings_pack::file_pool_size), 1));
  }

private:
  // Completions go to the network thread in batches: a disk thread keeps those of the jobs
  // it runs back to back (up to kBatch) and hands them over when it runs out of jobs; one
  // post (one wake of the library's event loop) then carries every completion that came
  // while the one before was still waiting.
  template <class F>
  void post(F &&f)
  {
    auto call = std::make_unique<CallOf<std::decay_t<F>>>(std::forward<F>(f));
    if (workerCalls)
      workerCalls->push_back(std::move(call));
    else
    {
      std::vector<std::unique_ptr<Call>> one;
      one.push_back(std::move(call));
      handOver(one);
    }
  }

  void handOver(std::vector<std::unique_ptr<Call>> &calls)
  {
    if (calls.empty())
      return;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(completions->mutex);
      for (auto &c : calls)
        completions->queue.push_back(std::move(c));
      first = !completions->posted;
      completions->posted = true;
    }
    calls.clear();
    if (first)
      boost::asio::post(ioc, [queue = completions] { queue->run(); });
  }

  template <class F>
  void enqueue(lt::storage_index_t index, F &&f)
  {
    std::shared_ptr<Storage> storage = storages[size_t(static_cast<uint32_t>(index))];
    bool wakeOne = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      storage->jobs.push_back(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(f)));
      ++queuedJobs;
      if (!storage->scheduled)
      {
        storage->scheduled = true;
        ready.push_back(std::move(storage));
        wakeOne = true;
      }
    }
    if (wakeOne)
      wake.notify_one();
  }

  // Each thread takes the next torrent that has jobs, runs its oldest job and puts the
  // torrent back in line when more are waiting: one job of a torrent at a time, in order.
  // After the abort the jobs still queued run before the threads end.
  void work()
  {
    std::vector<std::unique_ptr<Call>> calls;
    workerCalls = &calls;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
      while (ready.empty() && !stopping)
      {
        if (!calls.empty())
        {
          lock.unlock();
          handOver(calls);
          lock.lock();
          continue;
        }
        wake.wait(lock);
      }
      if (ready.empty())
        break;
      std::shared_ptr<Storage> storage = std::move(ready.front());
      ready.pop_front();
      std::unique_ptr<Job> job = std::move(storage->jobs.front());
      storage->jobs.pop_front();
      --queuedJobs;
      lock.unlock();
      job->run(*storage);
      job.reset();
      if (calls.size() >= kBatch)
        handOver(calls);
      lock.lock();
      if (storage->jobs.empty())
        storage->scheduled = false;
      else
        ready.push_back(std::move(storage));
    }
    lock.unlock();
    handOver(calls);
    workerCalls = nullptr;
  }

  // A write has left the queue: the peers waiting for room go on below half the limit.
  void written(int length)
  {
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex);
      queuedBytes -= length;
      if (writesBlocked && queuedBytes <= int64_t(maxQueued.load()) / 2)
      {
        writesBlocked = false;
        waiting.swap(observers);
      }
    }
    if (!waiting.empty())
      post([waiting = std::move(waiting)] {
        for (const auto &o : waiting)
          o->on_disk();
      });
  }

  lt::io_context &ioc;
  const lt::settings_interface &settings;
  lt::counters &counters;
  // Touched on the library's network thread only.
  std::vector<std::shared_ptr<Storage>> storages;
  std::vector<lt::storage_index_t> freeSlots;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Storage>> ready;
  bool stopping = false;
  int64_t queuedBytes = 0;
  int64_t queuedJobs = 0;
  bool writesBlocked = false;
  std::vector<std::shared_ptr<lt::disk_observer>> observers;
  std::atomic<int> maxQueued{1 << 20};
  std::atomic<size_t> fileCap{40};
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  std::vector<std::thread> threads;
};
} // namespace

std::unique_ptr<lt::disk_interface> vyd_disk_io_constructor(lt::io_context &ioc, const lt::settings_interface &settings,
  lt::counters &counters)
{
  return std::make_unique<DiskIo>(ioc, settings, counters);
}
