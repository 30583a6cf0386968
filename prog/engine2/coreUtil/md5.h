#pragma once

// Incremental MD5 digest (RFC 1321) over byte strings; the engine checks and logs
// the digests of read-only pack images with it.
//
// A state is used for one digest: md5_init, any number of md5_append, md5_finish.

#include <cstdint>

struct Md5State
{
  uint32_t count[2]; // bits appended so far, low word first
  uint32_t abcd[4];  // chaining words A, B, C, D
  uint8_t buf[64];   // bytes of an incomplete block
};

// Count 0 and the RFC 1321 initial chaining values.
void md5_init(Md5State *st);
// Appends count bytes; a count of 0 or less appends nothing.
void md5_append(Md5State *st, const void *data, int count);
// Pads, appends the bit count and writes the 16-byte digest.
void md5_finish(Md5State *st, uint8_t digest[16]);
