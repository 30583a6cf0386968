/*
 * Turns a script file into the input the loader needs. detect reads the first two bytes as a
 * little-endian marker to pick the kind, and it rewinds the file only when those bytes are part of
 * the content. pvstd_source_reader then hands the lexer either read_byte, which takes buffered
 * bytes as they are, or read_ucs2, which joins 16-bit units into code points and gives them back
 * as UTF-8 bytes through the pending array. Closure streams skip the buffer and read straight from
 * the file with pvstd_source_readbytes. Every failure path ends in pvstd_source_close, which picks
 * the close call that matches how the handle was opened.
 */
#include "script_vm/pvSourceFile.h"

#include "script_vm/pvFile.h"

namespace
{

// One fread fills the whole buffer and resets pos. A short read or an error leaves size at 0, and
// the caller then treats the file as ended.
bool refill(PVSourceFile *s)
{
  s->size = int64_t(fread(s->buffer, 1, size_t(PV_SOURCE_BUFFER_SIZE), s->file));
  s->pos = 0;
  return s->size > 0;
}

// Next byte of the file, -1 at the end.
int next_byte(PVSourceFile *s)
{
  if (s->pos >= s->size && !refill(s))
    return -1;
  return s->buffer[s->pos++];
}

int64_t read_byte(void *user)
{
  int c = next_byte(static_cast<PVSourceFile *>(user));
  // The lexer takes 0 as the end of the text, so the -1 from next_byte becomes 0 here.
  return c < 0 ? 0 : c;
}

// Next UCS-2 unit, -1 at the end or when fewer than two bytes remain.
int32_t next_unit(PVSourceFile *s)
{
  int a = next_byte(s);
  if (a < 0)
    return -1;
  int b = next_byte(s);
  if (b < 0)
    return -1;
  // The byte order decides which of the two bytes is high. For bytes 3D D8, Ucs2LE gives 0xD83D
  // and Ucs2BE gives 0x3DD8.
  return s->kind == PVSourceKind::Ucs2LE ? int32_t(a | (b << 8)) : int32_t((a << 8) | b);
}

// Writes the 1 to 4 UTF-8 bytes of cp into pending and starts handing them out from the first. For
// example, cp 0xE9 becomes C3 A9: 0xC0 | (0xE9 >> 6) = 0xC3, and 0x80 | (0xE9 & 0x3F) = 0xA9.
void encode_utf8(PVSourceFile *s, uint32_t cp)
{
  unsigned char *p = s->pending;
  int n;
  if (cp < 0x80)
  {
    p[0] = uint8_t(cp);
    n = 1;
  }
  else if (cp < 0x800)
  {
    p[0] = uint8_t(0xC0 | (cp >> 6));
    p[1] = uint8_t(0x80 | (cp & 0x3F));
    n = 2;
  }
  else if (cp < 0x10000)
  {
    p[0] = uint8_t(0xE0 | (cp >> 12));
    p[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    p[2] = uint8_t(0x80 | (cp & 0x3F));
    n = 3;
  }
  else
  {
    p[0] = uint8_t(0xF0 | (cp >> 18));
    p[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    p[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    p[3] = uint8_t(0x80 | (cp & 0x3F));
    n = 4;
  }
  s->pendingCount = n;
  s->pendingPos = 0;
}

// A unit read ahead and given back (after a high surrogate without its pair), else -1.
int32_t take_unit(PVSourceFile *s)
{
  if (s->savedUnit >= 0)
  {
    int32_t u = s->savedUnit;
    s->savedUnit = -1;
    return u;
  }
  return next_unit(s);
}

int64_t read_ucs2(void *user)
{
  auto *s = static_cast<PVSourceFile *>(user);
  // The bytes of a character already encoded are handed out before any new unit is read.
  if (s->pendingPos < s->pendingCount)
    return s->pending[s->pendingPos++];
  int32_t u = take_unit(s);
  // A unit of 0 also ends the text, the same as the end of the file.
  if (u <= 0)
    return 0;
  uint32_t cp = uint32_t(u);
  if (cp >= 0xD800 && cp <= 0xDBFF)
  {
    // A high surrogate pairs with the low surrogate that follows it; without one it stands
    // for the replacement character and the following unit is read again.
    int32_t low = take_unit(s);
    // Units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then encoded as
    // four bytes.
    if (low >= 0xDC00 && low <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
    else
    {
      cp = 0xFFFD;
      // When low is -1 (the end of the file), storing it leaves nothing saved, so the next call
      // reads the file again and finds the end there.
      s->savedUnit = low;
    }
  }
  else if (cp >= 0xDC00 && cp <= 0xDFFF)
    cp = 0xFFFD;
  // The first byte is returned right away. The rest stay in pending for the calls that follow.
  encode_utf8(s, cp);
  return s->pending[s->pendingPos++];
}

} // namespace

namespace
{

bool detect(PVSourceFile *src, const char **error);

} // namespace

bool pvstd_source_open(PVSourceFile *src, const char *path, const char **error)
{
  src->file = pvstd_fopen(path, "rb");
  if (!src->file)
  {
    *error = "cannot open the file";
    return false;
  }
  src->libraryHandle = true;
  return detect(src, error);
}

bool pvstd_source_open_handle(PVSourceFile *src, FILE *handle, const char **error)
{
  src->file = handle;
  src->libraryHandle = false;
  return detect(src, error);
}

namespace
{

bool detect(PVSourceFile *src, const char **error)
{
  // The buffer and the UCS-2 state are cleared so that nothing left from an earlier use of the
  // struct reaches the reader.
  src->size = src->pos = 0;
  src->pendingCount = src->pendingPos = 0;
  src->savedUnit = -1;
  unsigned char head[3];
  size_t got = fread(head, 1, 2, src->file);
  // Bytes are combined low byte first, so the file bytes FF FE give 0xFEFF (Ucs2LE) and FE FF give
  // 0xFFFE (Ucs2BE). A file shorter than two bytes gives 0 and is handled as Text.
  const unsigned marker = got == 2 ? unsigned(head[0] | (head[1] << 8)) : 0;
  switch (marker)
  {
    case 0xFAFA:
      src->kind = PVSourceKind::ClosureStream;
      // The closure stream reader has to see the FA FA marker again, so the file goes back to its
      // start.
      rewind(src->file);
      return true;
    case 0xBBEF:
      if (fread(head + 2, 1, 1, src->file) != 1)
      {
        *error = "io error";
        pvstd_source_close(src);
        return false;
      }
      if (head[2] != 0xBF)
      {
        *error = "Unrecognized encoding";
        pvstd_source_close(src);
        return false;
      }
      src->kind = PVSourceKind::Utf8Bom;
      // The three marker bytes have been consumed and are not rewound, so the lexer starts after
      // them. The UCS-2 cases below also go on after their two bytes.
      return true;
    case 0xFEFF: src->kind = PVSourceKind::Ucs2LE; return true;
    case 0xFFFE: src->kind = PVSourceKind::Ucs2BE; return true;
    default:
      src->kind = PVSourceKind::Text;
      // Here the two bytes belong to the text, so they are read again.
      rewind(src->file);
      return true;
  }
}

} // namespace

PVSourceReadFunc pvstd_source_reader(const PVSourceFile *src)
{
  switch (src->kind)
  {
    case PVSourceKind::Ucs2LE:
    case PVSourceKind::Ucs2BE: return &read_ucs2;
    default: return &read_byte;
  }
}

int64_t pvstd_source_readbytes(void *user, void *dst, int64_t n)
{
  auto *s = static_cast<PVSourceFile *>(user);
  if (n <= 0)
    return 0;
  // Reads go straight to the file, past the lexer buffer. Any count from 1 up to n is passed on as
  // it is.
  size_t got = fread(dst, 1, size_t(n), s->file);
  return got == 0 ? -1 : int64_t(got);
}

void pvstd_source_close(PVSourceFile *src)
{
  if (src->file)
  {
    // A handle from pvstd_source_open goes back through the io library's close, and a handed-over
    // handle goes to fclose. Setting file to null makes a second close do nothing.
    if (src->libraryHandle)
      pvstd_fclose(src->file);
    else
      fclose(src->file);
    src->file = nullptr;
  }
}
