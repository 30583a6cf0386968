/*
 * Implements the bodies of the "stream" and "blob" script methods and the blob library globals as
 * plain functions over a PVStream or PVBlob. Each function returns true on success, or false with
 * *error pointing at a static message for the binding to raise. readn and writen first get the
 * byte width of the format code from pvstd_stream_format_size. They then convert between a script
 * value and a byte buffer of at most eight bytes, using number_as_int or number_as_float. The blob
 * index methods convert integer or float indexes to integers, and the cast and swap helpers
 * reinterpret or reorder the bits of values.
 */
#include "script_vm/pvStreamMethods.h"

#include "script_vm/pvAllocContext.h"
#include "script_vm/pvBlob.h"

#include <cstring>
#include <string>

namespace
{

// Bools count as integers here (true gives 1) but not in number_as_float, so writen accepts a bool
// only for integer formats.
bool number_as_int(const PVObject &o, int64_t &out)
{
  switch (o._type)
  {
    case OT_INTEGER: out = o._unVal.nInteger; return true;
    case OT_FLOAT: out = pv_float_to_int(o._unVal.fFloat); return true;
    case OT_BOOL: out = o._unVal.nInteger ? 1 : 0; return true;
    default: return false;
  }
}

bool number_as_float(const PVObject &o, float &out)
{
  switch (o._type)
  {
    case OT_FLOAT: out = o._unVal.fFloat; return true;
    case OT_INTEGER: out = float(o._unVal.nInteger); return true;
    default: return false;
  }
}

// A value of type T stored in the machine's byte order at bytes.
template <class T>
T load(const unsigned char *bytes)
{
  T v;
  memcpy(&v, bytes, sizeof(T));
  return v;
}

} // namespace

int64_t pvstd_stream_format_size(int64_t format)
{
  switch (format)
  {
    case 'b':
    case 'c': return 1;
    case 's':
    case 'w': return 2;
    case 'i':
    case 'f': return 4;
    case 'l':
    case 'd': return 8;
    default: return 0;
  }
}

// Reads exactly the format's width; a short read fails with "io error" and does not report how
// many bytes were consumed.
bool pvstd_stream_readn(PVStream *s, int64_t format, PVObjectPtr &out, const char **error)
{
  const int64_t size = pvstd_stream_format_size(format);
  if (!size)
  {
    *error = PVSTREAM_MSG_FORMAT;
    return false;
  }
  // Eight bytes is the widest format ('l' and 'd').
  unsigned char bytes[8];
  if (s->Read(bytes, size) != size)
  {
    *error = PVSTREAM_MSG_IO;
    return false;
  }
  switch (format)
  {
    // 'b' zero-extends and 'c' sign-extends the same byte: 0xFF reads as 255 with 'b' and -1 with
    // 'c'.
    case 'b': out.setInt(bytes[0]); break;
    case 'c': out.setInt(int8_t(bytes[0])); break;
    case 's': out.setInt(load<int16_t>(bytes)); break;
    case 'w': out.setInt(load<uint16_t>(bytes)); break;
    case 'i': out.setInt(load<int32_t>(bytes)); break;
    case 'l': out.setInt(load<int64_t>(bytes)); break;
    case 'f': out.setFloat(load<float>(bytes)); break;
    // Only 'd' reaches the default, because pvstd_stream_format_size is nonzero for just these
    // eight codes.
    default: out.setFloat(float(load<double>(bytes))); break; // 'd'
  }
  return true;
}

bool pvstd_stream_writen(PVStream *s, const PVObject &value, int64_t format, const char **error)
{
  const int64_t size = pvstd_stream_format_size(format);
  if (!size)
  {
    *error = PVSTREAM_MSG_FORMAT;
    return false;
  }
  unsigned char bytes[8];
  if (format == 'f' || format == 'd')
  {
    float f;
    if (!number_as_float(value, f))
    {
      *error = PVSTREAM_MSG_PARAM;
      return false;
    }
    if (format == 'f')
      memcpy(bytes, &f, 4);
    else
    {
      // The double is widened from the 32-bit float, so it carries only float precision.
      double d = f;
      memcpy(bytes, &d, 8);
    }
  }
  else
  {
    int64_t i;
    if (!number_as_int(value, i))
    {
      *error = PVSTREAM_MSG_PARAM;
      return false;
    }
    // The low bytes of the integer, little-endian as the machine stores them.
    const uint64_t u = uint64_t(i);
    for (int64_t k = 0; k < size; ++k)
      bytes[k] = uint8_t(u >> (8 * k));
  }
  if (s->Write(bytes, size) != size)
  {
    *error = PVSTREAM_MSG_IO;
    return false;
  }
  return true;
}

bool pvstd_stream_readblob(PVStream *s, int64_t n, PVBlob *target, const char **error)
{
  if (n < 0)
  {
    *error = PVSTREAM_MSG_PARAM;
    return false;
  }
  // n is clamped to the stream's whole length: asking for 100 bytes from a 10-byte stream reads at
  // most 10.
  const int64_t len = s->Len();
  if (n > len)
    n = len;
  // The bytes are read here, then copied into the blob: both within the memory budget.
  if (!pv_vm_fits_items(target->AllocContext(), n, 2))
  {
    *error = PV_MSG_NOT_ENOUGH_MEMORY;
    return false;
  }
  std::string bytes(size_t(n > 0 ? n : 0), '\0');
  const int64_t got = n > 0 ? s->Read(bytes.data(), n) : 0;
  // A zero count, whether from n == 0 or an empty read, fails with "no data left to read".
  if (got <= 0)
  {
    *error = PVSTREAM_MSG_NO_DATA;
    return false;
  }
  // The blob is emptied before the write so its content is exactly the got bytes; the seek back to
  // 0 makes later reads start at the first one.
  if (!target->Resize(0) || target->Write(bytes.data(), got) != got)
  {
    *error = PVSTREAM_MSG_IO;
    return false;
  }
  target->Seek(0, PV_SEEK_SET);
  return true;
}

bool pvstd_stream_writebytes(PVStream *s, const void *bytes, int64_t n, int64_t *written, const char **error)
{
  if (n < 0)
  {
    *error = PVSTREAM_MSG_PARAM;
    return false;
  }
  // With n == 0 nothing is written, and the call succeeds with *written 0.
  if (n > 0 && s->Write(bytes, n) != n)
  {
    *error = PVSTREAM_MSG_IO;
    return false;
  }
  *written = n;
  return true;
}

bool pvstd_stream_seek(PVStream *s, int64_t offset, int64_t origin, int64_t *result, const char **error)
{
  int64_t o;
  switch (origin)
  {
    case 'b': o = PV_SEEK_SET; break;
    case 'c': o = PV_SEEK_CUR; break;
    case 'e': o = PV_SEEK_END; break;
    default: *error = PVSTREAM_MSG_ORIGIN; return false;
  }
  *result = s->Seek(offset, o);
  return true;
}

bool pvstd_blob_resize(PVBlob *b, int64_t n, const char **error)
{
  // The memory budget is checked only when growing past the capacity; shrinking or growing within
  // the capacity skips it.
  if (n > b->Capacity() && !pv_vm_fits(b->AllocContext(), uint64_t(n)))
  {
    *error = PV_MSG_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (!b->Resize(n))
  {
    *error = PVSTREAM_MSG_RESIZE;
    return false;
  }
  return true;
}

bool pvstd_blob_get(const PVBlob *b, const PVObject &index, int64_t *value, const char **error)
{
  int64_t i = 0;
  if (index._type != OT_INTEGER && index._type != OT_FLOAT)
  {
    *error = nullptr;
    return false;
  }
  // The result is ignored because the type was already checked to be numeric.
  number_as_int(index, i);
  if (!b->GetByte(i, value))
  {
    *error = PVSTREAM_MSG_RANGE;
    return false;
  }
  return true;
}

bool pvstd_blob_set(PVBlob *b, const PVObject &index, const PVObject &value, const char **error)
{
  int64_t i = 0, v = 0;
  // Unlike _get, bools are accepted as index or value, since number_as_int converts them.
  if (!number_as_int(index, i) || !number_as_int(value, v))
  {
    *error = PVSTREAM_MSG_PARAM;
    return false;
  }
  if (!b->SetByte(i, v))
  {
    *error = PVSTREAM_MSG_RANGE;
    return false;
  }
  return true;
}

bool pvstd_blob_nexti(const PVBlob *b, const PVObject &previous, PVObjectPtr &next, const char **error)
{
  int64_t i = 0;
  switch (previous._type)
  {
    case OT_NULL: i = 0; break;
    case OT_INTEGER:
    case OT_FLOAT:
      number_as_int(previous, i);
      // The step is capped at INT64_MAX so the increment cannot overflow. For a 3-byte blob, null
      // gives 0, 0 gives 1, and 2 gives 3, which is out of range and yields null to end the loop.
      i = i < INT64_MAX ? i + 1 : i;
      break;
    default: *error = PVSTREAM_MSG_NEXTI; return false;
  }
  PVBlob *mb = const_cast<PVBlob *>(b);
  if (i >= 0 && i < mb->Len())
    next.setInt(i);
  else
    next.Null();
  return true;
}

// The low 32 bits become the float's bit pattern: 0x3F800000 gives 1.0f.
float pvstd_casti2f(int64_t n)
{
  uint32_t bits = uint32_t(n);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// The bits are zero-extended, so -1.0f (0xBF800000) gives 3212836864, not a negative number.
int64_t pvstd_castf2i(float f)
{
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return int64_t(bits);
}

// Only the low 16 bits are swapped and bits above them are dropped: 0x1234 gives 0x3412.
int64_t pvstd_swap2(int64_t n)
{
  const uint16_t v = uint16_t(n);
  return int64_t(uint16_t((v >> 8) | (v << 8)));
}

int64_t pvstd_swap4(int64_t n)
{
  // The result is zero-extended: 0x11223344 gives 0x44332211.
  return int64_t(__builtin_bswap32(uint32_t(n)));
}

float pvstd_swapfloat(float f)
{
  // Reverses the four bytes of the float's representation by going through its integer bit
  // pattern.
  return pvstd_casti2f(pvstd_swap4(pvstd_castf2i(f)));
}
