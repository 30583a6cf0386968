// vyd_file_error_code: the project error code a file error of the torrent library becomes.
#pragma once

#include <libtorrent/operations.hpp>

#include <cstdint>

// VY2_ERROR_SPACE when the file could not grow (the disk is full or the file would pass
// the size the process may write), VY2_ERROR_DISK for any other failure. errorValue is
// the errno of the failed call, op the call the library names; sizeLimited tells that the
// process runs under a file size limit (RLIMIT_FSIZE).
int32_t vyd_file_error_code(int errorValue, lt::operation_t op, bool sizeLimited);

// Whether the process runs under a file size limit.
bool vyd_file_size_limited();
