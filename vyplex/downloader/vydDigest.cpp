/*
 * Hex text and SHA-1 digests computed with OpenSSL. vyd_sha1_padded hashes the data and then, when
 * totalLength is longer, the missing zero bytes from one shared buffer. That buffer grows to the
 * largest pad seen and keeps its memory until vyd_release_zero_buffer frees it; a mutex guards it
 * across threads.
 */
#include "vyplex/downloader/vydDigest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>

namespace
{
std::mutex zero_mutex;
std::vector<uint8_t> zero_buffer;
} // namespace

std::string vyd_hex(const void *data, size_t size)
{
  static const char digits[] = "0123456789abcdef";
  const auto *p = static_cast<const uint8_t *>(data);
  // Every character is overwritten; for size 0 the result is empty.
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i)
  {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::vector<uint8_t> vyd_sha1(const void *data, size_t size)
{
  std::vector<uint8_t> d(SHA_DIGEST_LENGTH);
  SHA1(static_cast<const uint8_t *>(data), size, d.data());
  return d;
}

std::string vyd_sha1_hex(const void *data, size_t size)
{
  std::vector<uint8_t> d = vyd_sha1(data, size);
  return vyd_hex(d.data(), d.size());
}

std::vector<uint8_t> vyd_sha1_padded(const void *data, size_t dataLength, size_t totalLength)
{
  std::vector<uint8_t> d(SHA_DIGEST_LENGTH);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx, data, dataLength);
  if (totalLength > dataLength)
  {
    const size_t pad = totalLength - dataLength;
    // The lock is held through the update, so no other thread can reallocate the buffer while it
    // is being hashed.
    std::lock_guard<std::mutex> lock(zero_mutex);
    if (zero_buffer.size() < pad)
      zero_buffer.assign(pad, 0);
    EVP_DigestUpdate(ctx, zero_buffer.data(), pad);
  }
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, d.data(), &len);
  EVP_MD_CTX_free(ctx);
  return d;
}

void vyd_release_zero_buffer()
{
  std::lock_guard<std::mutex> lock(zero_mutex);
  // Swapping with an empty vector frees the memory, which clear would keep.
  std::vector<uint8_t>().swap(zero_buffer);
}
