/*
 * Moves bytes between streams and files through a 32 KiB stack buffer, one read and one write per
 * piece of at most PIECE bytes, until the requested count is used up. A count of zero or less
 * writes nothing, and each call keeps its own buffer.
 */
#include "prog/engine2/ioSys/streamUtil.h"

#include <cstring>

namespace
{
constexpr int PIECE = 32768;
}

void stream_write_zeros(IGenSave &cwr, int n)
{
  char zeros[PIECE];
  memset(zeros, 0, sizeof(zeros));
  while (n > 0)
  {
    int piece = n < PIECE ? n : PIECE;
    cwr.write(zeros, piece);
    n -= piece;
  }
}

void copy_stream_data(IGenLoad &crd, IGenSave &cwr, int n)
{
  char buf[PIECE];
  while (n > 0)
  {
    int piece = n < PIECE ? n : PIECE;
    crd.read(buf, piece);
    cwr.write(buf, piece);
    n -= piece;
  }
}

void copy_file_data(FileHandle fp, IGenSave &cwr, int n)
{
  char buf[PIECE];
  while (n > 0)
  {
    int piece = n < PIECE ? n : PIECE;
    int rd = file_read(fp, buf, piece);
    // The piece is written in full; bytes the read did not deliver are zeros, never stale memory.
    if (rd < piece)
      memset(buf + (rd > 0 ? rd : 0), 0, size_t(piece - (rd > 0 ? rd : 0)));
    cwr.write(buf, piece);
    n -= piece;
  }
}

void copy_file_to_stream(FileHandle fp, IGenSave &cwr) { copy_file_data(fp, cwr, file_length(fp)); }

void copy_named_file_to_stream(const char *fname, IGenSave &cwr)
{
  FileHandle fp = file_open(fname, OF_READ);
  if (!fp)
    throw IGenSave::SaveException("file not found", 0);
  // The handle is closed on both the normal and the throwing path.
  try
  {
    copy_file_to_stream(fp, cwr);
  }
  catch (...)
  {
    file_close(fp);
    throw;
  }
  file_close(fp);
}
