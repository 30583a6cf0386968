/*
 * Stores blocks outside the selected files in one file. It holds a header of little-endian int32
 * slot numbers, one per piece and padded to a multiple of 16384 bytes, then slots of pieceLength
 * bytes. In memory, slots maps each piece to its slot, and freeSlots with nextSlot hand out slot
 * numbers. Each assignment or release rewrites that piece's header entry. The file is opened
 * lazily below folderFd and refused unless it is a regular file. load rebuilds the map from an
 * existing header.
 */
#include "vyplex/downloader/vydPartFile.h"

#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydOpenBeneath.h"

#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace
{
constexpr int64_t kHeaderAlign = 16384;

// Short writes are continued. A pwrite that writes nothing becomes -EIO rather than an endless
// loop.
int pwrite_all(int fd, const char *data, size_t length, int64_t at)
{
  while (length > 0)
  {
    const ssize_t n = ::pwrite(fd, data, length, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? -errno : -EIO;
    data += n, length -= size_t(n), at += n;
  }
  return 0;
}
} // namespace

// For example, 5000 pieces need 20000 header bytes, which round up to 32768. 0 pieces give a
// header of 0 bytes.
VydPartFile::VydPartFile(int folder, std::string fileName, int numPieces, int length)
  : folderFd(folder), name(std::move(fileName)), pieceLength(length),
    headerSize((int64_t(numPieces) * 4 + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign),
    slots(size_t(std::max(numPieces, 0)), -1)
{
}

VydPartFile::~VydPartFile() { close(); }

void VydPartFile::close()
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

void VydPartFile::setFolder(int folder)
{
  // The same descriptor keeps the file that is already open.
  if (folder == folderFd)
    return;
  close();
  folderFd = folder;
}

int VydPartFile::open(bool create)
{
  if (fd >= 0)
    return 0;
  // Anything but a regular file (a FIFO) in its place is refused, never read or written.
  const int opened =
    vy_keep_if_regular(vyd_open_beneath(folderFd, name, (create ? O_RDWR | O_CREAT : O_RDWR) | O_NONBLOCK, 0666));
  // kVyNotRegularFile is turned into -EINVAL so that callers always get an errno value.
  if (opened < 0)
    return opened == kVyNotRegularFile ? -EINVAL : opened;
  fd = opened;
  return 0;
}

int VydPartFile::load()
{
  const int error = open(false);
  // A missing file means nothing is stored. The in-memory map is left as it is.
  if (error == -ENOENT)
    return 0;
  if (error < 0)
    return error;
  std::vector<int32_t> header(slots.size());
  // Reads at most one entry per piece. A shorter file gives fewer entries.
  const ssize_t n = ::pread(fd, header.data(), header.size() * 4, 0);
  if (n < 0)
    return -errno;
  // A short header (a file cut off) keeps what it has; the rest has no slot.
  std::fill(slots.begin(), slots.end(), -1);
  used = 0;
  nextSlot = 0;
  std::vector<uint8_t> taken;
  for (size_t i = 0; i < size_t(n) / 4; ++i)
  {
    const int32_t slot = int32_t(le32toh(uint32_t(header[i])));
    // Negative, out-of-range and already claimed slots are ignored, so the first piece naming a
    // slot keeps it.
    if (slot < 0 || slot >= int32_t(slots.size()) || (size_t(slot) < taken.size() && taken[size_t(slot)]))
      continue;
    if (taken.size() <= size_t(slot))
      taken.resize(size_t(slot) + 1, 0);
    taken[size_t(slot)] = 1;
    slots[i] = slot;
    ++used;
    nextSlot = std::max(nextSlot, slot + 1);
  }
  freeSlots.clear();
  // Slots below nextSlot that no piece claims become free. For a header of 0,-1,2, nextSlot is 3
  // and slot 1 is free.
  for (int32_t s = 0; s < nextSlot; ++s)
    if (!taken[size_t(s)])
      freeSlots.push_back(s);
  return 0;
}

int VydPartFile::writeSlotNumber(int piece)
{
  const uint32_t value = htole32(uint32_t(slots[size_t(piece)]));
  return pwrite_all(fd, reinterpret_cast<const char *>(&value), 4, int64_t(piece) * 4);
}

int VydPartFile::write(int piece, int offset, const char *data, int length)
{
  if (piece < 0 || size_t(piece) >= slots.size() || offset < 0 || offset + length > pieceLength)
    return -EINVAL;
  if (const int error = open(true); error < 0)
    return error;
  if (slots[size_t(piece)] < 0)
  {
    // The most recently freed slot is reused first. Only when none is free does the file grow by a
    // slot.
    int32_t slot = nextSlot;
    if (!freeSlots.empty())
    {
      slot = freeSlots.back();
      freeSlots.pop_back();
    }
    else
      ++nextSlot;
    slots[size_t(piece)] = slot;
    ++used;
    // The header entry is written before the data.
    if (const int error = writeSlotNumber(piece); error < 0)
      return error;
  }
  return pwrite_all(fd, data, size_t(length), slotOffset(slots[size_t(piece)]) + offset);
}

int VydPartFile::read(int piece, int offset, char *data, int length)
{
  if (!has(piece))
    return -ENOENT;
  if (const int error = open(false); error < 0)
    return error;
  int64_t at = slotOffset(slots[size_t(piece)]) + offset;
  while (length > 0)
  {
    const ssize_t n = ::pread(fd, data, size_t(length), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -errno;
    // Never written (a block of the piece that belongs to a wanted file): zeros.
    if (n == 0)
    {
      std::fill(data, data + length, 0);
      break;
    }
    data += n, length -= int(n), at += n;
  }
  return 0;
}

void VydPartFile::free(int piece)
{
  if (!has(piece))
    return;
  // The slot's bytes stay in the file for the next write to reuse.
  freeSlots.push_back(slots[size_t(piece)]);
  slots[size_t(piece)] = -1;
  --used;
  // The header update happens only when the file opens, and its result is ignored.
  if (open(false) == 0)
    writeSlotNumber(piece);
}

int VydPartFile::remove()
{
  close();
  std::fill(slots.begin(), slots.end(), -1);
  freeSlots.clear();
  nextSlot = 0;
  used = 0;
  std::string last;
  // Folders are not created here. A missing path means there is nothing to delete.
  const int parent = vyd_open_parent_beneath(folderFd, name, last);
  if (parent < 0)
    return parent == -ENOENT ? 0 : parent;
  const int result = unlinkat(parent, last.c_str(), 0) == 0 || errno == ENOENT ? 0 : -errno;
  ::close(parent);
  return result;
}
