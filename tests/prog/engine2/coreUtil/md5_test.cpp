/*
 * Tests the MD5 implementation, used through `md5_init`, `md5_append` and `md5_finish` in that
 * order, against known digests and against OpenSSL. The cases cover one-shot and chunked input,
 * lengths around block padding, unaligned data, and zero or negative counts. The 64-bit bit count,
 * kept as two 32-bit words in `count`, is checked directly, including the carry from the low word
 * into the high one.
 */
#include "prog/engine2/coreUtil/md5.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Writes each byte's high nibble first, matching the usual lowercase hex form of a digest.
std::string to_hex(const uint8_t d[16])
{
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; i++)
  {
    s += hex[d[i] >> 4];
    s += hex[d[i] & 15];
  }
  return s;
}

std::string md5_hex(const void *data, int size)
{
  Md5State st;
  md5_init(&st);
  md5_append(&st, data, size);
  uint8_t d[16];
  md5_finish(&st, d);
  return to_hex(d);
}

std::string openssl_md5_hex(const void *data, size_t size)
{
  uint8_t d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest returns 1 on success and stores the digest length, 16 bytes for MD5.
  EXPECT_EQ(EVP_Digest(data, size, d, &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(len, 16u);
  return to_hex(d);
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed)
{
  // A seeded generator keeps the data identical on every run.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t(rng());
  return v;
}
} // namespace

TEST(Md5, Rfc1321Vectors)
{
  struct Case
  {
    const char *text, *digest;
  } cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
      "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(md5_hex(c.text, (int)strlen(c.text)), c.digest) << '"' << c.text << '"';
}

// Every length around the padding boundaries (55/56/64 bytes) and a few blocks
// beyond, from unaligned starting addresses, against OpenSSL.
TEST(Md5, MatchesOpenSslForAllLengthsAndAlignments)
{
  // Eight spare bytes leave room for the offsets of up to 3 on top of the 1024-byte run.
  std::vector<uint8_t> data = random_bytes(1024 + 8, 1);
  // Lengths 0 to 300 pass the padding edges at 55, 56 and 64 bytes and span several blocks;
  // offsets 0 to 3 move the start off alignment.
  for (int len = 0; len <= 300; len++)
    for (int offset = 0; offset < 4; offset++)
      ASSERT_EQ(md5_hex(data.data() + offset, len), openssl_md5_hex(data.data() + offset, len))
        << "len " << len << " offset " << offset;
  EXPECT_EQ(md5_hex(data.data() + 3, 1024), openssl_md5_hex(data.data() + 3, 1024));
}

TEST(Md5, StreamingInOddChunksMatchesOneShot)
{
  std::vector<uint8_t> data = random_bytes(100000, 2);
  const std::string expected = openssl_md5_hex(data.data(), data.size());
  EXPECT_EQ(md5_hex(data.data(), (int)data.size()), expected);

  // Each set cycles through its six sizes, mixing pieces smaller than, equal to and larger than a
  // 64-byte block.
  const int chunkSets[][6] = {{1, 1, 1, 1, 1, 1}, {3, 61, 7, 64, 129, 1}, {63, 65, 1, 127, 5, 200}, {1000, 17, 4096, 33, 9, 640}};
  for (const auto &chunks : chunkSets)
  {
    Md5State st;
    md5_init(&st);
    size_t pos = 0;
    for (int i = 0; pos < data.size(); i++)
    {
      int n = chunks[i % 6];
      // The last piece is cut to what remains of the data.
      if (pos + n > data.size())
        n = int(data.size() - pos);
      md5_append(&st, data.data() + pos, n);
      pos += n;
    }
    uint8_t d[16];
    md5_finish(&st, d);
    EXPECT_EQ(to_hex(d), expected) << "first chunk " << chunks[0];
  }

  // "ab" then "c" is "abc".
  Md5State st;
  md5_init(&st);
  md5_append(&st, "ab", 2);
  md5_append(&st, "c", 1);
  uint8_t d[16];
  md5_finish(&st, d);
  EXPECT_EQ(to_hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, ZeroAndNegativeCountsAppendNothing)
{
  Md5State st;
  md5_init(&st);
  md5_append(&st, "abc", 0);
  md5_append(&st, "xyz", -5);
  md5_append(&st, nullptr, 0);
  md5_append(&st, "abc", 3);
  md5_append(&st, "abc", -1);
  // Only the one 3-byte append counted: 3 * 8 = 24 bits, with nothing in the high word.
  EXPECT_EQ(st.count[0], 24u);
  EXPECT_EQ(st.count[1], 0u);
  uint8_t d[16];
  md5_finish(&st, d);
  EXPECT_EQ(to_hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, BitCountCarriesIntoHighWord)
{
  // Reaching 2^32 bits takes 512 MiB of input, so start from a state whose low
  // bit-count word is one block short of overflowing (a whole number of blocks).
  Md5State st;
  md5_init(&st);
  // 0xFFFFFE00 bits is a whole number of 64-byte blocks and 512 bits short of 2^32.
  st.count[0] = 0xFFFFFE00u;
  uint8_t block[65] = {};
  // 65 bytes add 520 bits: 0xFFFFFE00 + 0x208 = 0x100000008, so the low word holds 8 and the high
  // word 1.
  md5_append(&st, block, 65);
  EXPECT_EQ(st.count[0], 8u);
  EXPECT_EQ(st.count[1], 1u);
}
