// The string library's format engine: printf-style formatting of a format string over a
// list of script values.
//
// A conversion is '%', any number of the flags '-', '+', ' ', '#', '0', a width of at most
// two digits, an optional '.' with a precision of at most two digits, and one conversion
// character; at most 20 characters may stand between the '%' and the conversion character.
// "%%" gives one '%'. Each other conversion consumes the next value of the list:
//   d i o u x X  an integer (a float is truncated, a bool is 0 or 1), as a 64-bit integer
//   c            an integer, as its low byte
//   e E f g G    a float (an integer is converted), as the 32-bit float promoted to double
//   s            a string, up to its first zero byte
// Output is written straight into a buffer grown ahead of each conversion by a bound the
// conversion cannot exceed (width + precision + 102 for numbers, the string's length +
// width + precision + 2 for strings), so no conversion is ever retried.
#pragma once

#include "script_vm/pvObject.h"

#include <cstdint>
#include <string>

struct PVSharedState;

// Error texts of the engine.
#define PVFORMAT_MSG_NOT_ENOUGH "not enough parameters for the given format string"
#define PVFORMAT_MSG_WIDTH "width format too long"
#define PVFORMAT_MSG_PRECISION "precision format too long"
#define PVFORMAT_MSG_TOO_LONG "format too long"
#define PVFORMAT_MSG_INTEGER "integer expected for the specified format"
#define PVFORMAT_MSG_FLOAT "float expected for the specified format"
#define PVFORMAT_MSG_STRING "string expected for the specified format"
#define PVFORMAT_MSG_INVALID "invalid format"

// Where the engine writes: reserve(user, size) answers a buffer of at least size bytes that
// keeps the bytes written so far (null when it cannot). The engine asks only for growing sizes.
struct PVFormatSink
{
  char *(*reserve)(void *user, int64_t size);
  void *user;
};

// Formats fmt (fmtlen bytes, zero bytes included) over args[0 .. nargs-1] into the sink.
// On success answers true with the text in *text (zero-terminated, *len bytes before the
// terminator); on failure answers false with one of the messages above in *error.
bool pvstd_format_into(const PVFormatSink &sink, const char *fmt, int64_t fmtlen, const PVObject *args,
  int64_t nargs, char **text, int64_t *len, const char **error);

// The same into the shared scratch buffer of a VM: the text stays valid until the next use
// of that buffer.
bool pvstd_formatstring(PVSharedState *ss, const char *fmt, int64_t fmtlen, const PVObject *args, int64_t nargs,
  char **text, int64_t *len, const char **error);

// The same as a new script string (null on failure, with *error set).
PVString *pvstd_format_tostring(PVSharedState *ss, const char *fmt, int64_t fmtlen, const PVObject *args,
  int64_t nargs, const char **error);

// The same into a byte buffer (replacing its content).
bool pvstd_format_tobuffer(std::string &out, const char *fmt, int64_t fmtlen, const PVObject *args, int64_t nargs,
  const char **error);
