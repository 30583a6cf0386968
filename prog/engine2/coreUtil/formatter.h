// Type-safe printf-style formatting over arrays of FmtArg records.
//
// Beyond the standard conversions, "%@" prints any record in its kind's generic
// form and "%~p2", "%~p3", "%~p4", "%~bb2", "%~bb3", "%~tm", "%~c4", "%~c3" print
// vector, box, matrix and colour records. A conversion without a record left is
// shown as "~(" specification ")~". With zero records the format is copied as is.
#pragma once

#include "prog/engine2/coreUtil/fmtArg.h"

#include <array>
#include <cstdio>

// Length of the text format_to_buffer would produce with unlimited room.
int format_length(const char *fmt, const FmtArg *args, int count);

// Writes at most size - 1 characters and a terminator; returns the characters written.
int format_to_buffer(char *dst, int size, const char *fmt, const FmtArg *args, int count);

// Writes to a C stream; returns the number of bytes written.
int format_to_file(FILE *fp, const char *fmt, const FmtArg *args, int count);

// count >= 0: `arg` points at `count` FmtArg records. count < 0: `arg` points at a
// va_list object that goes to the C library's formatter unchanged (it is copied,
// not consumed). Pass the address of a local va_list: a va_list function parameter
// must first be va_copy'd into one.
int format_any_to_buffer(char *dst, int size, const char *fmt, const void *arg, int count);
int format_any_to_file(FILE *fp, const char *fmt, const void *arg, int count);

// Builds a record array at a call site: auto a = fmt_args(x, y); f(fmt, a.data(), a.size()).
template <typename... A>
inline std::array<FmtArg, sizeof...(A)> fmt_args(const A &...a)
{
  return std::array<FmtArg, sizeof...(A)>{FmtArg(a)...};
}
