// The part file of a torrent: where the disk I/O keeps the blocks of files that are not
// downloaded (priority 0) when a piece of a wanted file reaches into them. A piece must be
// whole on disk to be hashed and served, yet a file left out must not appear in the game
// folder. The file holds a header of one slot number per piece (-1: none), then one slot
// of a piece's length per piece that has blocks in it; it is created on the first write
// and opened below its folder without following links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class VydPartFile
{
public:
  // folderFd: the folder the file lives in (not owned); name: its name there.
  VydPartFile(int folderFd, std::string name, int numPieces, int pieceLength);
  ~VydPartFile();
  VydPartFile(const VydPartFile &) = delete;
  VydPartFile &operator=(const VydPartFile &) = delete;

  // Reads the header of an existing file (none: nothing is kept). 0 or -errno.
  int load();
  // Bytes at `offset` within the piece. 0 or -errno (-ENOENT: the piece has no slot).
  int write(int piece, int offset, const char *data, int length);
  int read(int piece, int offset, char *data, int length);
  bool has(int piece) const { return piece >= 0 && size_t(piece) < slots.size() && slots[size_t(piece)] >= 0; }
  // Gives the piece's slot up.
  void free(int piece);
  bool empty() const { return used == 0; }
  // Closes the file (it is opened again when needed).
  void close();
  // Closes and deletes the file. 0 or -errno (a missing file is no error).
  int remove();
  const std::string &fileName() const { return name; }
  // The folder is open under another descriptor now (it was closed and opened again, or
  // the files were moved): the file is opened again below it when next needed.
  void setFolder(int fd);

private:
  int open(bool create);
  int64_t slotOffset(int slot) const { return headerSize + int64_t(slot) * pieceLength; }
  int writeSlotNumber(int piece);

  int folderFd;
  std::string name;
  int pieceLength;
  int64_t headerSize;
  std::vector<int32_t> slots;
  std::vector<int32_t> freeSlots;
  int32_t nextSlot = 0;
  int used = 0;
  int fd = -1;
};
