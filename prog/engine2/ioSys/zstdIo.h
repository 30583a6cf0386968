#pragma once
// The engine's thin layer over zstd: one-call compression and decompression of memory buffers,
// compression and decompression between engine streams, and ZstdLoadCB, an input stream that
// decompresses what it reads from another input stream.
#include <cstddef>
#include <cstdint>

#include "prog/engine2/ioSys/genIo.h"

struct ZSTD_DCtx_s;

// zstd's one-call compression; the compressed size or a zstd error code (test with ZSTD_isError).
size_t zstd_compress_buffer(void *dst, size_t dst_capacity, const void *src, size_t src_size, int level);
// zstd's one-call decompression of whole frames; the decompressed size or a zstd error code.
size_t zstd_decompress_buffer(void *dst, size_t dst_capacity, const void *src, size_t src_size);

// Compresses src_size bytes of the input stream into the output stream. A source below the threshold
// is compressed in one call at level 18; otherwise it is streamed with the given level. Returns the
// compressed bytes written, or a zstd error code as a negative int (after logging it).
int zstd_compress_stream(IGenSave &out, IGenLoad &in, int src_size, int threshold, int level);
// Decompresses one frame of compressed_size bytes from the input stream into the output stream.
// Returns the bytes written, or a zstd error code as a negative int (after logging it); a source that
// ends before the frame is complete gives the error of zstd's srcSize_wrong.
int zstd_decompress_stream(IGenSave &out, IGenLoad &in, int compressed_size);

// Input stream over zstd-compressed data read from another stream (not owned). Corrupt input throws
// IGenLoad::LoadException; it never ends the process.
class ZstdLoadCB : public IGenLoad
{
public:
  static constexpr int IN_BUF_SIZE = 32768;
  // A compressed size above this stands for "not known".
  static constexpr int64_t UNKNOWN_SIZE_LIMIT = 1879048192;

  ZstdLoadCB() = default;
  ZstdLoadCB(IGenLoad &src, int64_t compressed_size) { init(src, compressed_size); }
  ~ZstdLoadCB() override;
  ZstdLoadCB(const ZstdLoadCB &) = delete;
  ZstdLoadCB &operator=(const ZstdLoadCB &) = delete;

  void init(IGenLoad &src, int64_t compressed_size);
  // Releases the context and forgets the source, so that init can be called again.
  void close();

  // Positions the source right after the compressed data and releases the context.
  bool finishReading() override;
  // Reads exactly size bytes or throws "Zstd read error".
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return 0; }
  void seekTo(int) override {}
  // Skips forward by reading; 0 and negative offsets do nothing.
  void seekBy(int ofs) override;
  const char *getTargetName() override { return loadCb ? loadCb->getTargetName() : nullptr; }
  int64_t getTargetDataSize() override { return -1; }
  int beginBlock(unsigned * = nullptr) override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }

private:
  bool refill();
  void releaseContext();

  struct
  {
    const void *src;
    size_t size;
    size_t pos;
  } inBuf{nullptr, 0, 0};
  struct
  {
    void *dst;
    size_t size;
    size_t pos;
  } outBuf{nullptr, 0, 0};
  ZSTD_DCtx_s *dstrm = nullptr;
  IGenLoad *loadCb = nullptr;
  int64_t encDataLeft = 0;
  bool isFinished = false;
  bool isStarted = false;
  char rdBuf[IN_BUF_SIZE];
};
