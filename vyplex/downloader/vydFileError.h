// vyd_file_error_code: the project error code a file error of the torrent library becomes.
#pragma once

#include <libtorrent/error_code.hpp>
#include <libtorrent/operations.hpp>

#include <cstdint>

// What the value of a file error of the library means: an errno (the system's or the generic
// category), the end of a file met by a read, or a code of another category, whose number
// says nothing as an errno.
enum class VydFileErrorKind
{
  errnoValue,
  endOfFile,
  other,
};

VydFileErrorKind vyd_file_error_kind(const lt::error_code &error);

// VY2_ERROR_SPACE when the file could not grow (the disk is full or the file would pass
// the size the process may write), VY2_ERROR_DISK for any other failure. errorValue is
// the error's value, kind what it means, op the call the library names; sizeLimited tells
// that the process runs under a file size limit (RLIMIT_FSIZE).
int32_t vyd_file_error_code(VydFileErrorKind kind, int errorValue, lt::operation_t op, bool sizeLimited);

// Whether the process runs under a file size limit.
bool vyd_file_size_limited();

// Keeps a write past the file size limit a failing call (EFBIG, a space error) instead of a
// signal that ends the process: SIGXFSZ is ignored unless the program handles it itself.
void vyd_ignore_file_size_signal();
