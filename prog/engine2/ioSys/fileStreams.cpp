/*
 * Implements the file-backed save and load streams. Each throwing call first makes sure a handle
 * is open, then calls the file_* wrapper and turns a short read or write, or a -1 from tell or
 * seek, into SaveException or LoadException with the position where the failure happened. The
 * target name is a string_allocator copy, replaced through replace_name and freed by the general
 * destructors, which never close the handle; only the FullFile classes close it. FullFileLoadCB
 * records the file length so a reader such as RoDump::load can refuse sizes the file cannot hold.
 */
#include "prog/engine2/ioSys/fileStreams.h"

#include "prog/engine2/memory/memAlloc.h"

namespace
{
// Frees the old copy before duplicating, so a null or empty name leaves the field null, which
// getTargetName reports as an empty string.
void replace_name(char *&stored, const char *name)
{
  if (stored)
    string_allocator->free(stored);
  stored = (name && *name) ? mem_strdup(name, string_allocator) : nullptr;
}
} // namespace

// ---- output ----

LFileGeneralSaveCB::~LFileGeneralSaveCB()
{
  if (targetFilename)
    string_allocator->free(targetFilename);
}

void LFileGeneralSaveCB::setTargetName(const char *name) { replace_name(targetFilename, name); }

void LFileGeneralSaveCB::checkFile()
{
  if (!fileHandle)
    throw SaveException("file not open", 0);
}

void LFileGeneralSaveCB::write(const void *ptr, int size)
{
  checkFile();
  // A partial write counts as failure; the reported position is wherever the handle ended up after
  // the short write.
  if (file_write(fileHandle, ptr, size) != size)
    throw SaveException("write error", file_tell(fileHandle));
}

// Never throws: -1 with no handle, otherwise whatever count file_write returns.
int LFileGeneralSaveCB::tryWrite(const void *ptr, int size) { return fileHandle ? file_write(fileHandle, ptr, size) : -1; }

int LFileGeneralSaveCB::tell()
{
  checkFile();
  int pos = file_tell(fileHandle);
  if (pos == -1)
    throw SaveException("tell returns error", 0);
  return pos;
}

void LFileGeneralSaveCB::seekTo(int pos)
{
  checkFile();
  if (file_seek_to(fileHandle, pos) == -1)
    throw SaveException("seek error", file_tell(fileHandle));
}

void LFileGeneralSaveCB::seekToEnd(int ofs)
{
  checkFile();
  if (file_seek_to_end(fileHandle, ofs) == -1)
    throw SaveException("seek error", file_tell(fileHandle));
}

void LFileGeneralSaveCB::flush()
{
  if (fileHandle)
    file_flush(fileHandle);
}

// A failed open does not throw here: the handle stays null, the name is still recorded, and the
// first write then throws "file not open".
FullFileSaveCB::FullFileSaveCB(const char *fname, uint32_t flags) : LFileGeneralSaveCB(nullptr)
{
  fileHandle = file_open(fname, flags);
  setTargetName(fname);
}

FullFileSaveCB::~FullFileSaveCB() { close(); }

bool FullFileSaveCB::open(const char *fname, uint32_t flags)
{
  // Closing first keeps a reopen from leaking the previous handle.
  close();
  fileHandle = file_open(fname, flags);
  // The check is needed because replace_name frees the stored copy before duplicating, so passing
  // the stored name itself would read freed memory.
  if (fname != targetFilename)
    setTargetName(fname);
  return fileHandle != nullptr;
}

void FullFileSaveCB::close()
{
  if (fileHandle)
  {
    file_close(fileHandle);
    fileHandle = nullptr;
  }
}

// ---- input ----

LFileGeneralLoadCB::~LFileGeneralLoadCB()
{
  if (targetFilename)
    string_allocator->free(targetFilename);
}

void LFileGeneralLoadCB::setTargetName(const char *name) { replace_name(targetFilename, name); }

void LFileGeneralLoadCB::checkFile()
{
  if (!fileHandle)
    throw LoadException("file not open", 0);
}

void LFileGeneralLoadCB::read(void *ptr, int size)
{
  checkFile();
  if (file_read(fileHandle, ptr, size) != size)
    throw LoadException("read error", file_tell(fileHandle));
}

// With no handle this returns 0, the same as end of stream.
int LFileGeneralLoadCB::tryRead(void *ptr, int size) { return fileHandle ? file_read(fileHandle, ptr, size) : 0; }

int LFileGeneralLoadCB::tell()
{
  checkFile();
  int pos = file_tell(fileHandle);
  if (pos == -1)
    throw LoadException("tell returns error", 0);
  return pos;
}

void LFileGeneralLoadCB::seekTo(int pos)
{
  checkFile();
  if (file_seek_to(fileHandle, pos) == -1)
    throw LoadException("seek error", file_tell(fileHandle));
}

void LFileGeneralLoadCB::seekBy(int ofs)
{
  checkFile();
  if (file_seek_rel(fileHandle, ofs) == -1)
    throw LoadException("seek error", file_tell(fileHandle));
}

// open sets the name, handle and size, so a failed open leaves the handle null and targetDataSz at
// -1.
FullFileLoadCB::FullFileLoadCB(const char *fname, uint32_t flags) : LFileGeneralLoadCB(nullptr) { open(fname, flags); }

FullFileLoadCB::~FullFileLoadCB() { close(); }

bool FullFileLoadCB::open(const char *fname, uint32_t flags)
{
  close();
  if (fname != targetFilename)
    setTargetName(fname);
  // Reset before the early return, so a null name leaves the size unknown rather than the previous
  // file's length.
  targetDataSz = -1;
  if (!fname)
    return false;
  fileHandle = file_open(fname, flags);
  // The whole file length, not the bytes left; RoDump::load subtracts tell() itself.
  targetDataSz = fileHandle ? file_length(fileHandle) : -1;
  return fileHandle != nullptr;
}

void FullFileLoadCB::close()
{
  if (fileHandle)
  {
    file_close(fileHandle);
    fileHandle = nullptr;
  }
}

// Pushes a block from offset 0 to the file length without reading any header; with no handle the
// block is empty.
int FullFileLoadCB::beginFullFileBlock()
{
  int len = fileHandle ? file_length(fileHandle) : 0;
  blocks.push_back(Block{0, len});
  return len;
}
