/*
 * Declares stream classes over a FileHandle. The general classes take a handle and own only their
 * copy of the target name. The FullFile subclasses obtain and release the handle through open and
 * close, and FullFileLoadCB also reports the file length as its data size.
 */
#pragma once
// File streams over engine file handles. LFileGeneral* wrap a handle the caller keeps;
// FullFile* open a file by name themselves and close it.
#include "prog/engine2/ioSys/baseIo.h"
#include "prog/engine2/osApiWrappers/fileIo.h"

class LFileGeneralSaveCB : public IBaseSave
{
public:
  // The destructor frees only the name, never this handle; the caller closes it.
  explicit LFileGeneralSaveCB(FileHandle h = nullptr) : fileHandle(h) {}
  ~LFileGeneralSaveCB() override;

  void write(const void *ptr, int size) override;
  int tryWrite(const void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekToEnd(int ofs = 0) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }
  void flush() override;

  // Public and set directly by the FullFile subclasses; while null, every throwing call fails with
  // "file not open".
  FileHandle fileHandle;
  // Owned, from string_allocator; null until a nonempty name is set.
  char *targetFilename = nullptr;

protected:
  void setTargetName(const char *name);
  void checkFile();
};

class LFileGeneralLoadCB : public IBaseLoad
{
public:
  explicit LFileGeneralLoadCB(FileHandle h = nullptr) : fileHandle(h) {}
  ~LFileGeneralLoadCB() override;

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override;
  void seekTo(int pos) override;
  void seekBy(int ofs) override;
  const char *getTargetName() override { return targetFilename ? targetFilename : ""; }

  FileHandle fileHandle;
  char *targetFilename = nullptr;

protected:
  void setTargetName(const char *name);
  void checkFile();
};

class FullFileLoadCB : public LFileGeneralLoadCB
{
public:
  explicit FullFileLoadCB(const char *fname, uint32_t flags = OF_READ);
  ~FullFileLoadCB() override;

  bool open(const char *fname, uint32_t flags);
  void close();
  // -1 when no file is open, otherwise the open file's length.
  int64_t getTargetDataSize() override { return targetDataSz; }
  // Treats the whole file as one open block; returns its length.
  int beginFullFileBlock();

  // Set only by open: the file length while a handle is open, -1 otherwise.
  int64_t targetDataSz = -1;
};

class FullFileSaveCB : public LFileGeneralSaveCB
{
public:
  explicit FullFileSaveCB(const char *fname, uint32_t flags = OF_WRITE | OF_CREATE);
  ~FullFileSaveCB() override;

  bool open(const char *fname, uint32_t flags);
  void close();
};
