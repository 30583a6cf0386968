// Hexadecimal text and SHA-1 digests of the downloader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string vyd_hex(const void *data, size_t size);
std::vector<uint8_t> vyd_sha1(const void *data, size_t size);
std::string vyd_sha1_hex(const void *data, size_t size);
// SHA-1 of the data bytes followed by zero bytes up to totalLength (a short last piece
// padded to the piece length). The zero bytes come from a process-wide buffer guarded
// by a lock, so piece checks of several projects may run at once.
std::vector<uint8_t> vyd_sha1_padded(const void *data, size_t dataLength, size_t totalLength);
void vyd_release_zero_buffer();
