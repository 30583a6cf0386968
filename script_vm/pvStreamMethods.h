// What the script methods of the classes "stream" and "blob" and the blob library's global
// functions do, as plain functions over the native stream that the instance holds as its
// user pointer. The script binding fetches the instance and the arguments, calls these and
// pushes the result (or raises the error message given).
//
// Numbers travel in the machine's byte order (little-endian on x86-64); readn and writen
// take the format as a character code:
//   'b' 1 byte, 0..255          'c' 1 byte, -128..127
//   'w' 2 bytes, 0..65535       's' 2 bytes, -32768..32767
//   'i' 4 bytes, signed         'l' 8 bytes
//   'f' 4-byte float            'd' 8-byte double (read as a 32-bit float)
#pragma once

#include "script_vm/pvObject.h"
#include "script_vm/pvStream.h"

class PVBlob;

#define PVSTREAM_MSG_NO_DATA "no data left to read"
#define PVSTREAM_MSG_IO "io error"
#define PVSTREAM_MSG_FORMAT "invalid format"
#define PVSTREAM_MSG_PARAM "invalid parameter"
#define PVSTREAM_MSG_ORIGIN "invalid origin"
#define PVSTREAM_MSG_RESIZE "resize failed"
#define PVSTREAM_MSG_RANGE "index out of range"
#define PVSTREAM_MSG_NEXTI "internal error (_nexti) wrong argument type"
#define PVSTREAM_MSG_NEG_BLOB "cannot create blob with negative size"
#define PVSTREAM_MSG_CLONE "this object cannot be cloned"

// Bytes of a readn / writen format, 0 for an unknown one.
int64_t pvstd_stream_format_size(int64_t format);

// `readn` (format): *out receives an integer or a float.
bool pvstd_stream_readn(PVStream *s, int64_t format, PVObjectPtr &out, const char **error);
// `writen` (value, format): value is an integer or a float; a short write is an "io error".
bool pvstd_stream_writen(PVStream *s, const PVObject &value, int64_t format, const char **error);
// `readblob` (n): the bytes read (at most n, n clamped to the stream's length) are written
// into target (a blob owning its buffer), whose content becomes exactly those bytes, with
// its position at 0. A negative n is an "invalid parameter".
bool pvstd_stream_readblob(PVStream *s, int64_t n, PVBlob *target, const char **error);
// `writeblob` / `writestring`: writes all n bytes; *written is the count.
bool pvstd_stream_writebytes(PVStream *s, const void *bytes, int64_t n, int64_t *written, const char **error);
// `seek` (offset, origin): origin is a character code, 'b' start (the default), 'c' current,
// 'e' end; *result is the stream's answer, 0 or -1 (a failed seek is no error).
bool pvstd_stream_seek(PVStream *s, int64_t offset, int64_t origin, int64_t *result, const char **error);

// Blob `resize` (n).
bool pvstd_blob_resize(PVBlob *b, int64_t n, const char **error);
// Blob `_get` (index): a non-numeric index answers false with *error null (a missing key
// for the interpreter); an index outside the content fails with "index out of range".
bool pvstd_blob_get(const PVBlob *b, const PVObject &index, int64_t *value, const char **error);
// Blob `_set` (index, value): stores the low byte of the value.
bool pvstd_blob_set(PVBlob *b, const PVObject &index, const PVObject &value, const char **error);
// Blob `_nexti` (previous): *next is the next index, or null at the end.
bool pvstd_blob_nexti(const PVBlob *b, const PVObject &previous, PVObjectPtr &next, const char **error);

// Blob library globals.
float pvstd_casti2f(int64_t n);
int64_t pvstd_castf2i(float f);
int64_t pvstd_swap2(int64_t n);
int64_t pvstd_swap4(int64_t n);
float pvstd_swapfloat(float f);
