/*
 * Wraps zstd for engine streams. The buffer functions forward to zstd's one-call API, and the two
 * stream functions move data between an IGenLoad and an IGenSave through heap buffers. ZstdLoadCB
 * decompresses on demand as it is read. RAII holders release buffers and contexts when a stream
 * call throws. The stream functions log errors and return zstd's code as an int, while ZstdLoadCB
 * throws LoadException on corrupt or truncated input; it creates its context in init, starts it on
 * the first tryRead, and finishReading leaves the source right after the compressed data.
 */
#include "prog/engine2/ioSys/zstdIo.h"

#include <zstd.h>
#include <zstd_errors.h>

#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/startup/fatalError.h"

namespace
{
// Frees a default_allocator block on scope exit (stream calls may throw).
struct AutoBuf
{
  void *p;
  // A zero-size request still asks for one byte.
  explicit AutoBuf(size_t sz) : p(default_allocator->alloc(sz ? sz : 1)) {}
  ~AutoBuf() { default_allocator->free(p); }
  AutoBuf(const AutoBuf &) = delete;
  AutoBuf &operator=(const AutoBuf &) = delete;
  char *c() const { return static_cast<char *>(p); }
};

struct CCtxHolder
{
  ZSTD_CStream *s = ZSTD_createCStream();
  ~CCtxHolder() { ZSTD_freeCStream(s); }
};
struct DCtxHolder
{
  ZSTD_DStream *s = ZSTD_createDStream();
  ~DCtxHolder() { ZSTD_freeDStream(s); }
};

// zstd error codes are huge size_t values; their int cast is the small negative number the stream
// functions return.
int log_stream_error(size_t code)
{
  logerr("err=%08X %s", unsigned(code), ZSTD_getErrorName(code));
  return int(code);
}
} // namespace

size_t zstd_compress_buffer(void *dst, size_t dst_capacity, const void *src, size_t src_size, int level)
{
  return ZSTD_compress(dst, dst_capacity, src, src_size, level);
}

size_t zstd_decompress_buffer(void *dst, size_t dst_capacity, const void *src, size_t src_size)
{
  return ZSTD_decompress(dst, dst_capacity, src, src_size);
}

int zstd_compress_stream(IGenSave &out, IGenLoad &in, int src_size, int threshold, int level)
{
  if (src_size < 0)
    src_size = 0;
  // A small source is read whole and compressed in one call into a buffer of ZSTD_compressBound
  // bytes, which always fits the result.
  if (src_size < threshold)
  {
    AutoBuf src{size_t(src_size)};
    if (src_size)
      in.read(src.p, src_size);
    size_t bound = ZSTD_compressBound(size_t(src_size));
    AutoBuf dst(bound);
    size_t r = ZSTD_compress(dst.p, bound, src.p, size_t(src_size), 18);
    if (ZSTD_isError(r))
    {
      logerr("err=%08X %s srcSz=%d", unsigned(r), ZSTD_getErrorName(r), src_size);
      return int(r);
    }
    out.write(dst.p, int(r));
    return int(r);
  }

  CCtxHolder cs;
  size_t r = ZSTD_initCStream(cs.s, level);
  if (!ZSTD_isError(r))
    r = ZSTD_CCtx_setPledgedSrcSize(cs.s, (unsigned long long)src_size);
  if (ZSTD_isError(r))
    return log_stream_error(r);

  // The input buffer is at least 16384 bytes; the output buffer takes zstd's recommended size.
  const size_t in_cap = size_t(threshold > 16384 ? threshold : 16384);
  const size_t out_cap = ZSTD_CStreamOutSize();
  AutoBuf ibuf(in_cap), obuf(out_cap);
  int64_t left = src_size;
  int written = 0;
  ZSTD_inBuffer ib{ibuf.p, 0, 0};
  ZSTD_outBuffer ob{obuf.p, out_cap, 0};
  // The first piece is read before the loop, so inside it ib.pos == ib.size always means the
  // current piece is consumed.
  int chunk = int(left < int64_t(in_cap) ? left : int64_t(in_cap));
  int got = chunk ? in.tryRead(ibuf.p, chunk) : 0;
  ib.size = size_t(got > 0 ? got : 0);
  left -= ib.size;
  for (;;)
  {
    r = ZSTD_compressStream(cs.s, &ob, &ib);
    if (ZSTD_isError(r))
      return log_stream_error(r);
    if (ib.pos == ib.size && left > 0)
    {
      chunk = int(left < int64_t(in_cap) ? left : int64_t(in_cap));
      got = in.tryRead(ibuf.p, chunk);
      if (got <= 0)
        left = 0; // the source ended early: the frame is closed with what arrived
      else
        left -= got;
      ib = ZSTD_inBuffer{ibuf.p, size_t(got > 0 ? got : 0), 0};
    }
    // Output is written only when the buffer is full or all input is consumed, so several
    // compressStream calls may share one buffer.
    if ((ib.pos == ib.size && left <= 0) || ob.pos == ob.size)
    {
      if (ob.pos)
        out.write(obuf.p, int(ob.pos));
      written += int(ob.pos);
      ob.pos = 0;
    }
    if (ib.pos == ib.size && left <= 0)
      break;
  }
  // endStream returns the bytes still to flush; it is called until that reaches 0, and the buffer
  // is written after each call.
  do
  {
    r = ZSTD_endStream(cs.s, &ob);
    if (ZSTD_isError(r))
      return log_stream_error(r);
    if (ob.pos)
      out.write(obuf.p, int(ob.pos));
    written += int(ob.pos);
    ob.pos = 0;
  } while (r != 0);
  return written;
}

int zstd_decompress_stream(IGenSave &out, IGenLoad &in, int compressed_size)
{
  DCtxHolder ds;
  size_t r = ZSTD_initDStream(ds.s);
  if (ZSTD_isError(r))
    return log_stream_error(r);
  // A known compressed size below 16384 shrinks the input buffer to it; otherwise 16384 is used.
  const size_t in_cap = size_t(compressed_size > 0 && compressed_size < 16384 ? compressed_size : 16384);
  const size_t out_cap = ZSTD_DStreamOutSize();
  AutoBuf ibuf(in_cap), obuf(out_cap);
  int64_t left = compressed_size > 0 ? compressed_size : 0;
  int written = 0;
  ZSTD_inBuffer ib{ibuf.p, 0, 0};
  ZSTD_outBuffer ob{obuf.p, out_cap, 0};
  bool out_was_full = false; // zstd may still hold output for the next call without new input
  for (;;)
  {
    // New input is read only when the piece is consumed and the last call did not fill the output,
    // since zstd may still hold data after a full output buffer.
    if (ib.pos == ib.size && !out_was_full)
    {
      int chunk = int(left < int64_t(in_cap) ? left : int64_t(in_cap));
      int got = chunk > 0 ? in.tryRead(ibuf.p, chunk) : 0;
      if (got <= 0)
        return log_stream_error(size_t(-ZSTD_error_srcSize_wrong)); // the source ended inside the frame
      left -= got;
      ib = ZSTD_inBuffer{ibuf.p, size_t(got), 0};
    }
    out_was_full = false;
    r = ZSTD_decompressStream(ds.s, &ob, &ib);
    if (ZSTD_isError(r))
      return log_stream_error(r);
    // r == 0 means the frame is complete; the output is written and the byte count returned.
    if (r == 0 || ob.pos == ob.size)
    {
      if (ob.pos)
        out.write(obuf.p, int(ob.pos));
      written += int(ob.pos);
      out_was_full = ob.pos == ob.size;
      ob.pos = 0;
      if (r == 0)
        return written;
    }
  }
}

ZstdLoadCB::~ZstdLoadCB() { releaseContext(); }

void ZstdLoadCB::releaseContext()
{
  if (dstrm)
    ZSTD_freeDStream(reinterpret_cast<ZSTD_DStream *>(dstrm));
  dstrm = nullptr;
}

// Resets all per-source state and creates a new context; ZSTD_initDStream runs on the first
// tryRead.
void ZstdLoadCB::init(IGenLoad &src, int64_t compressed_size)
{
  releaseContext();
  loadCb = &src;
  encDataLeft = compressed_size;
  isFinished = isStarted = false;
  inBuf = {rdBuf, 0, 0};
  outBuf = {nullptr, 0, 0};
  dstrm = reinterpret_cast<ZSTD_DCtx_s *>(ZSTD_createDStream());
}

void ZstdLoadCB::close()
{
  releaseContext();
  loadCb = nullptr;
  encDataLeft = 0;
  isFinished = isStarted = false;
}

bool ZstdLoadCB::refill()
{
  // Reads at most the compressed bytes still owed and at most one buffer, so the source is not
  // read past the given size; a failed read counts as 0.
  int64_t want = encDataLeft < IN_BUF_SIZE ? encDataLeft : IN_BUF_SIZE;
  int got = want > 0 && loadCb ? loadCb->tryRead(rdBuf, int(want)) : 0;
  if (got < 0)
    got = 0;
  encDataLeft -= got;
  inBuf = {rdBuf, size_t(got), 0};
  return got > 0;
}

bool ZstdLoadCB::finishReading()
{
  if (!isStarted || isFinished)
    return true;
  if (loadCb)
  {
    // With an unknown size the source was read ahead by whole buffers, so the bytes zstd did not
    // consume are given back by seeking backwards; with a known size the unread rest of the
    // compressed data is skipped instead.
    if (encDataLeft > UNKNOWN_SIZE_LIMIT)
    {
      int unconsumed = int(inBuf.size - inBuf.pos);
      if (unconsumed)
        loadCb->seekBy(-unconsumed);
    }
    else if (encDataLeft > 0)
      loadCb->seekBy(int(encDataLeft));
  }
  releaseContext();
  isFinished = true;
  return true;
}

void ZstdLoadCB::read(void *ptr, int size)
{
  int done = 0;
  while (done < size)
  {
    int n = tryRead(static_cast<char *>(ptr) + done, size - done);
    if (n <= 0)
      break;
    done += n;
  }
  if (done < size)
  {
    isFinished = true;
    throw LoadException("Zstd read error", -1);
  }
}

// Returns the bytes produced, which is fewer than size when the frame ends or the source runs dry,
// and 0 after finishing or for a null or empty target.
int ZstdLoadCB::tryRead(void *ptr, int size)
{
  if (size <= 0 || !ptr || !dstrm || isFinished)
    return 0;
  ZSTD_DStream *ds = reinterpret_cast<ZSTD_DStream *>(dstrm);
  if (!isStarted)
  {
    size_t r = ZSTD_initDStream(ds);
    if (ZSTD_isError(r))
      ORV_FATAL("zstd error in %s\nsource: '%s'\n", "ZSTD_initDStream", getTargetName() ? getTargetName() : "");
    isStarted = true;
  }
  outBuf = {ptr, size_t(size), 0};
  if (inBuf.pos >= inBuf.size)
    refill();
  for (;;)
  {
    // inBuf and outBuf keep the positions between calls; they are copied into zstd's own buffer
    // structs for each call and the positions copied back.
    ZSTD_inBuffer ib{inBuf.src, inBuf.size, inBuf.pos};
    ZSTD_outBuffer ob{outBuf.dst, outBuf.size, outBuf.pos};
    size_t r = ZSTD_decompressStream(ds, &ob, &ib);
    inBuf.pos = ib.pos;
    outBuf.pos = ob.pos;
    if (ZSTD_isError(r))
    {
      // Corrupt input is a stream error: the reader's load boundary catches it.
      logerr("zstd error %d (%s) in %s\nsource: '%s'", int(ZSTD_getErrorCode(r)), ZSTD_getErrorName(r),
        "ZSTD_decompressStream", getTargetName() ? getTargetName() : "");
      isFinished = true;
      throw LoadException("zstd decompression error", -1);
    }
    // Stops as soon as the caller's buffer is full or zstd reports the frame complete.
    if (outBuf.pos == outBuf.size || r == 0)
      break;
    if (inBuf.pos >= inBuf.size)
    {
      if (encDataLeft <= 0 || !refill())
        break;
    }
  }
  return int(outBuf.pos);
}

// Skips by decompressing into a 4 KiB scratch buffer; a short read throws from read.
void ZstdLoadCB::seekBy(int ofs)
{
  char buf[4096];
  while (ofs > 0)
  {
    int n = ofs < int(sizeof(buf)) ? ofs : int(sizeof(buf));
    read(buf, n);
    ofs -= n;
  }
}
