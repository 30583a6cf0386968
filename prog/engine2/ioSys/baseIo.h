#pragma once
// IBaseSave / IBaseLoad: the common block handling of the seekable streams.
//
// A block is a 4-byte little-endian header followed by its data: bits 0-29 hold the data length
// (not counting the header), bits 30-31 the flags given to endBlock. Blocks nest.
#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/ioSys/genIo.h"

inline constexpr uint32_t BLOCK_LENGTH_MASK = 0x3FFFFFFFu;

class IBaseSave : public IGenSave
{
public:
  int tryWrite(const void *ptr, int size) override;
  void beginBlock() override;
  void endBlock(unsigned block_flags = 0) override;
  int getBlockLevel() override;

protected:
  Tab<int32_t> blocks{default_allocator}; // start positions of the open blocks' data
};

class IBaseLoad : public IGenLoad
{
public:
  bool finishReading() override { return true; }
  int64_t getTargetDataSize() override { return -1; }
  int beginBlock(unsigned *block_flags = nullptr) override;
  void endBlock() override;
  int getBlockLength() override;
  int getBlockRest() override;
  int getBlockLevel() override;

protected:
  struct Block
  {
    int32_t start;
    int32_t length;
  };
  Tab<Block> blocks{default_allocator};
};
