#pragma once
// Generic output (IGenSave) and input (IGenLoad) streams. Failures are thrown as
// IGenSave::SaveException / IGenLoad::LoadException; nothing is reported through return codes.
#include <cstdint>

#include "prog/engine2/coreUtil/orvekException.h"

class IGenSave
{
public:
  struct SaveException : OrvekException
  {
    int filePos; // stream position at the failure; 0 when not asked, -1 when not known
    SaveException(const char *desc, int pos) : OrvekException(1, desc), filePos(pos) {}
  };

  virtual ~IGenSave() = default;
  // Writes all bytes or throws.
  virtual void write(const void *ptr, int size) = 0;
  // Returns the count written (-1 when the stream has no target).
  virtual int tryWrite(const void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekTo(int pos) = 0;
  // Relative to the end of the data written so far; ofs is 0 or negative.
  virtual void seekToEnd(int ofs = 0) = 0;
  // Never null.
  virtual const char *getTargetName() = 0;
  virtual void beginBlock() = 0;
  // Closes the innermost block; flags (0-3) are stored in its header.
  virtual void endBlock(unsigned block_flags = 0) = 0;
  virtual int getBlockLevel() = 0;
  virtual void flush() = 0;

  template <typename T>
  void writeVal(const T &v)
  {
    write(&v, int(sizeof(T)));
  }
};

class IGenLoad
{
public:
  struct LoadException : OrvekException
  {
    int filePos;
    LoadException(const char *desc, int pos) : OrvekException(2, desc), filePos(pos) {}
  };

  virtual ~IGenLoad() = default;
  // The reader is done with the stream.
  virtual bool finishReading() = 0;
  // Reads exactly size bytes or throws.
  virtual void read(void *ptr, int size) = 0;
  // Returns the count read (may be less; 0 at the end).
  virtual int tryRead(void *ptr, int size) = 0;
  virtual int tell() = 0;
  virtual void seekTo(int pos) = 0;
  virtual void seekBy(int ofs) = 0;
  virtual const char *getTargetName() = 0;
  // Size of the source, -1 when not known.
  virtual int64_t getTargetDataSize() = 0;
  // Reads a block header; returns the block's data length; *block_flags receives bits 30-31.
  virtual int beginBlock(unsigned *block_flags = nullptr) = 0;
  // Skips to the end of the innermost block.
  virtual void endBlock() = 0;
  virtual int getBlockLength() = 0;
  virtual int getBlockRest() = 0;
  virtual int getBlockLevel() = 0;

  template <typename T>
  void readVal(T &v)
  {
    read(&v, int(sizeof(T)));
  }
};
