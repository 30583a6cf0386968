/*
 * Tests the bencode reader VyBencode and writer VyBencoder. It covers a table of inputs with their
 * re-encoded text, the SHA-1 info-hash taken over a top-level "info" value, the single parsing
 * rules, bounded nesting, refusal of floats, empty and self-holding trees, and random round trips.
 * It also checks torrent files made and read back by mktorrent and transmission-show. The small
 * helpers turn text into byte vectors, bytes into lowercase hex and data into a SHA-1 hex digest
 * through OpenSSL's EVP interface, so digests are compared as 40-character text. Some tests reuse
 * one reader across parse calls to show what a later call keeps or replaces.
 */
#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyBencoder.h"

#include "logCapture.h"
#include "parserValTestSupport.h"
#include "tempFolder.h"
#include "vyplex/base/vyPath.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace parservaltest;

namespace
{
// Copies each char into a byte vector, so embedded NULs and bytes above 127 pass through
// unchanged.
VyParserVal::Bytes bytes_of(const std::string &s) { return VyParserVal::Bytes(s.begin(), s.end()); }

// Two lowercase digits per byte, high nibble first: byte 171 gives digits[10] = 'a' then
// digits[11] = 'b'.
std::string hex_of(const VyParserVal::Bytes &b)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b)
  {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string sha1_hex(const std::string &data)
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest hashes the whole buffer in one call and sets len to the digest size, 20 bytes for
  // SHA-1, so the hex text is 40 characters.
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return hex_of(VyParserVal::Bytes(md, md + len));
}

// The bencoder's text of a value; the shared helper records a test failure if writing fails.
std::string encode(const VyParserVal &v) { return written<VyBencoder>(v); }
} // namespace

// The table shows the reader's rules. It accepts leading zeros and a bare or signed empty integer
// as 0. It takes exactly the int64 range, refusing one past either end at any nesting. Leading
// zeros on string lengths are ignored, a length running past the data is refused, a repeated
// dictionary key keeps the last value, keys are written back sorted, and bytes after the first
// complete value ("i1eXYZ") are ignored.
TEST(VyBencode, ReadsEachForm)
{
  struct Case
  {
    std::string input;
    bool ok;
    std::string canonical; // the tree encoded back, when ok
  } cases[] = {
    {"i42e", true, "i42e"},
    {"i-42e", true, "i-42e"},
    {"i0042e", true, "i42e"},
    {"ie", true, "i0e"},
    {"i-e", true, "i0e"},
    {"i-0e", true, "i0e"},
    {"i9223372036854775807e", true, "i9223372036854775807e"},
    {"i-9223372036854775808e", true, "i-9223372036854775808e"},
    {"i9223372036854775808e", false, ""},
    {"i-9223372036854775809e", false, ""},
    {"i99999999999999999999999e", false, ""},
    {"i999999999999999999e", true, "i999999999999999999e"},
    {"i-999999999999999999e", true, "i-999999999999999999e"},
    {"i9999999999999999999e", false, ""},
    {"i00000000000000000000000042e", true, "i42e"},
    {"i-00000000000000000009223372036854775808e", true, "i-9223372036854775808e"},
    {"li999999999999999999ei-9223372036854775808ee", true, "li999999999999999999ei-9223372036854775808ee"},
    {"li9223372036854775808ee", false, ""},
    {"d1:ai-9223372036854775809ee", false, ""},
    {"i4x2e", false, ""},
    {"i42", false, ""},
    {"i", false, ""},
    {"i-", false, ""},
    {"4:spam", true, "4:spam"},
    {"0:", true, "0:"},
    {"004:spam", true, "4:spam"},
    {"5:spam", false, ""},
    {"4spam", false, ""},
    {":x", false, ""},
    {"99999999999:ab", false, ""},
    {"99999999999999999999999999:ab", false, ""},
    {"le", true, "le"},
    {"l", false, ""},
    {"li1ei2ee", true, "li1ei2ee"},
    {"li1e4:spam", false, ""},
    {"li1exe", false, ""},
    {"de", true, "de"},
    {"d", false, ""},
    {"d3:keyi1e3:keyi2ee", true, "d3:keyi2ee"},
    {"d1:bi1e1:ai2ee", true, "d1:ai2e1:bi1ee"},
    {"di1ei2ee", false, ""},
    {"d3:key", false, ""},
    {"d3:keye", false, ""},
    {"i1eXYZ", true, "i1e"},
    {"x", false, ""},
    {"-1", false, ""},
  };
  for (const Case &c : cases)
  {
    VyBencode r;
    // Reads the raw bytes of the case through the byte-vector entry point.
    bool ok = r.parse(bytes_of(c.input));
    EXPECT_EQ(ok, c.ok) << c.input;
    // The re-encoding is compared only when both sides expect success; a disagreement on ok is
    // already reported above.
    if (ok && c.ok)
    {
      EXPECT_EQ(encode(r.root), c.canonical) << c.input;
    }
    // A refused input must leave a fresh reader's root empty, so no partly built tree is kept.
    if (!c.ok)
    {
      EXPECT_TRUE(r.root.empty()) << c.input;
    }
  }
}

// A failed parse keeps the tree of the last successful one, even when it fails after reading a
// member ("d1:ai1e1:bx" reads a before failing).
TEST(VyBencode, FailedParseLeavesRootAsItWas)
{
  VyBencode r;
  ASSERT_TRUE(r.parseString("d1:ai1ee"));
  EXPECT_FALSE(r.parseString("li1ei2e"));
  EXPECT_FALSE(r.parseString("d1:ai1e1:bx"));
  EXPECT_EQ(encode(r.root), "d1:ai1ee");
}

TEST(VyBencode, KeysWithAnyBytes)
{
  const char raw[] = "d3:a\0bi1e1:\xFFi2e0:i3ee";
  // sizeof minus one drops only the literal's terminating NUL, keeping the one inside the key
  // "a\0b".
  std::string input(raw, sizeof(raw) - 1);
  VyBencode r;
  ASSERT_TRUE(r.parse(bytes_of(input)));
  EXPECT_EQ(r.root[std::string("a\0b", 3)].getInt(), 1);
  EXPECT_EQ(r.root["\xFF"].getInt(), 2);
  EXPECT_EQ(r.root[""].getInt(), 3);
  // The explicit length of 21 is needed because the literal holds a NUL; keys come out in unsigned
  // byte order, the empty key first and 0xFF last.
  EXPECT_EQ(encode(r.root), std::string("d0:i3e3:a\0bi1e1:\xFFi2ee", 21));
}

TEST(VyBencode, InfoHashOfTopLevelDictionaryOnly)
{
  const std::string top = "d4:infod1:xi1ee4:name1:ne";
  VyBencode r;
  // Starts with 32 bytes of 0xAA, so the check sees the receiver replaced by exactly 20 digest
  // bytes, not appended to or partly overwritten.
  VyParserVal::Bytes hash(32, 0xAA);
  ASSERT_TRUE(r.parse(bytes_of(top), &hash));
  EXPECT_EQ(hash.size(), 20u);
  EXPECT_EQ(hex_of(hash), sha1_hex("d1:xi1ee"));

  // Inside a list: no digest, the receiver is left alone.
  VyParserVal::Bytes untouched{1, 2, 3};
  // The same dictionary one level down inside a list is not top-level, so no digest is made.
  ASSERT_TRUE(r.parse(bytes_of("l" + top + "e"), &untouched));
  EXPECT_EQ(untouched, (VyParserVal::Bytes{1, 2, 3}));

  // Nested dictionary "info" keys never count; a repeated top-level one wins last.
  ASSERT_TRUE(r.parse(bytes_of("d1:ad4:infoi5ee4:infoi7e4:infoi8ee"), &hash));
  // In "d1:ad4:infoi5ee4:infoi7e4:infoi8ee", the "info" under a is skipped and the top-level key
  // appears with i7e then i8e; the digest covers the bytes of the last one.
  EXPECT_EQ(hex_of(hash), sha1_hex("i8e"));

  // VyParser::parse computes nothing and still reads the tree.
  VyBencode plain;
  // Without a digest receiver the tree is still read, the nested info value included.
  ASSERT_TRUE(plain.parse(bytes_of(top)));
  EXPECT_EQ(plain.root["info"]["x"].getInt(), 1);
}

// The single rules advance a byte cursor and a remaining count passed by pointer, so calls can be
// chained over one buffer.
TEST(VyBencode, SingleRules)
{
  VyBencode r;
  std::string in = "i12e3:abc";
  const uint8_t *cur = reinterpret_cast<const uint8_t *>(in.data());
  uint32_t left = uint32_t(in.size());
  VyParserVal v;
  ASSERT_TRUE(r.parseInt(&cur, &left, v));
  EXPECT_EQ(v.getInt(), 12);
  // The input holds 9 bytes; "i12e" takes 4, leaving 5.
  EXPECT_EQ(left, 5u);
  const uint8_t *data = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(r.parseStringView(&cur, &left, &data, &len));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), len), "abc");
  // The view's offset is 6, that is 4 for "i12e" plus 2 for "3:", so it points into the input's
  // own storage.
  EXPECT_EQ(data, reinterpret_cast<const uint8_t *>(in.data()) + 6);
  EXPECT_EQ(left, 0u);

  std::string top = "d4:infoi1ee";
  cur = reinterpret_cast<const uint8_t *>(top.data());
  left = uint32_t(top.size());
  VyParserVal::Bytes hash;
  // The top-level rule takes the digest receiver and hashes the bytes of the "info" value, here
  // "i1e".
  ASSERT_TRUE(r.parseTop(&cur, &left, v, &hash));
  EXPECT_EQ(hex_of(hash), sha1_hex("i1e"));
}

TEST(VyBencode, NestingDepthIsBounded)
{
  for (char open : {'l', 'd'})
    expect_depth_bounded<VyBencode>(
      [open](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
          s += open == 'l' ? "l" : (i == 0 ? "d" : "1:kd"); // dictionaries nest through the key k
        // Closes every level. For example, depth 2 dictionaries give "d" + "1:kd" + "ee" =
        // "d1:kdee".
        return s + std::string(size_t(depth), 'e');
      },
      open);
}

TEST(VyBencoder, WritesTreesInKeyOrder)
{
  VyBencoder w;
  w.root.at("b").setInt(1);
  w.root.at("a").setString("x");
  // write appends after what the string already holds.
  std::string out = "prefix:";
  ASSERT_TRUE(w.write(out));
  EXPECT_EQ(out, "prefix:d1:a1:x1:bi1ee");

  VyParserVal b;
  b.setBool(true);
  // Bencode has no boolean, so true and false are written as the integers 1 and 0.
  EXPECT_EQ(encode(b), "i1e");
  b.setBool(false);
  EXPECT_EQ(encode(b), "i0e");
}

TEST(VyBencoder, RefusesFloatsAndEmptyValues)
{
  expect_floats_and_empty_refused<VyBencoder>(
    [](VyParserVal &root) {
      // The float follows an integer, so the writer has already produced "li1e" when it meets the
      // float and stops.
      VyParserVal::Array items(2);
      items[0].setInt(1);
      items[1].setFloat(1.5f);
      root.setArray(items);
    },
    "li1e", "Value type incompatible with bencode");
}

TEST(VyBencoder, CyclicTreeFailsInsteadOfRecursingForever) { expect_cyclic_tree_refused<VyBencoder>(); }

TEST(VyBencode, RandomCanonicalTreesRoundTrip)
{
  TreeShape shape; // any bytes in strings and keys
  shape.intFactor = 1000000;
  shape.textLength = 40;
  // Keys are 0 to 5 bytes of any value, the empty key included.
  shape.key = [](std::mt19937 &rng) {
    std::string key(rng() % 6, '\0');
    for (char &c : key)
      c = char(rng());
    return key;
  };
  // A fixed seed makes the same 200 trees on every run, so a failure can be repeated.
  expect_random_trees_round_trip<VyBencode, VyBencoder>(12345, 200, shape);
}

// Real .torrent files made by mktorrent: the info-hash must match transmission-show's,
// and the canonical file must be written back byte for byte.
class VyBencodeTorrent : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // std::system returns nonzero when either "command -v" lookup fails.
    if (std::system("command -v mktorrent >/dev/null 2>&1 && command -v transmission-show >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mktorrent or transmission-show missing (scripts/install-deps.sh installs them)";
    dir = tmp.str();
    std::filesystem::create_directories(dir / "game" / "sub" / "deeper");
    // A fixed seed gives the files the same contents on every run. The sizes range from 5 to
    // 100000 bytes.
    std::mt19937 rng(7);
    auto write = [&](const std::filesystem::path &p, size_t size) {
      std::ofstream f(p, std::ios::binary);
      for (size_t i = 0; i < size; ++i)
        f.put(char(rng()));
    };
    write(dir / "game" / "a.txt", 10);
    write(dir / "game" / "sub" / "b.bin", 70000);
    write(dir / "game" / "sub" / "deeper" / "c.dat", 33000);
    write(dir / "game" / "\xD0\xB6.bin", 5); // a UTF-8 name
    write(dir / "single.bin", 100000);
  }
  // Gathers all standard output of a shell command through popen, in 4096-byte chunks until fread
  // returns 0; an empty string means popen failed or the command printed nothing.
  std::string run(const std::string &cmd)
  {
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
      return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
      out.append(buf, n);
    ::pclose(p);
    return out;
  }

  TempFolder tmp; // removed with the fixture
  std::filesystem::path dir;
};

TEST_F(VyBencodeTorrent, InfoHashMatchesTransmissionAndRoundTrips)
{
  const char *variants[] = {
    "-l 15 game",
    "-l 16 -p -c comment single.bin",
    "-l 15 -w http://127.0.0.1:1/seed/ -s source game",
    "-d -l 17 -n renamed game",
  };
  int made = 0;
  for (const char *args : variants)
  {
    // Each variant writes its own t0 to t3 torrent file in the scratch folder.
    std::filesystem::path torrent = dir / ("t" + std::to_string(made++) + ".torrent");
    // Running from inside the folder lets mktorrent take the relative names in args; its output is
    // discarded and only the exit status is checked.
    std::string cmd = "cd '" + dir.string() + "' && mktorrent -a http://127.0.0.1:1/announce -o '" + torrent.string() + "' " +
                      args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::string shown = run("transmission-show '" + torrent.string() + "'");
    size_t at = shown.find("Hash: ");
    ASSERT_NE(at, std::string::npos) << shown;
    // Skips the 6 characters of "Hash: " and takes the 40 hex digits that follow.
    std::string expected = shown.substr(at + 6, 40);

    std::ifstream f(torrent, std::ios::binary);
    VyParserVal::Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    VyBencoder coder;
    VyParserVal::Bytes hash;
    ASSERT_TRUE(coder.parse(file, &hash)) << args;
    EXPECT_EQ(hex_of(hash), expected) << args;
    EXPECT_EQ(coder.root["announce"].toString(), "http://127.0.0.1:1/announce");
    EXPECT_GT(coder.root["info"]["piece length"].getInt(), 0);
    // The pieces value concatenates 20-byte SHA-1 digests, so its length is a multiple of 20.
    EXPECT_EQ(coder.root["info"]["pieces"].getBytes().size() % 20, 0u);

    std::string written;
    ASSERT_TRUE(coder.write(written));
    // Writing the tree back must give the file's exact bytes.
    EXPECT_TRUE(written == std::string(file.begin(), file.end())) << args;

    // A rewritten manifest (new tracker, info untouched) keeps its info-hash for the
    // outside tool too.
    coder.root.at("announce").setString("http://127.0.0.1:2/other");
    std::filesystem::path rewritten = dir / "rewritten.torrent";
    // Only announce changed and info is untouched, so the outside tool must still show the same
    // hash for the rewritten file.
    ASSERT_TRUE(coder.writeFile(VyPath(rewritten.string())));
    shown = run("transmission-show '" + rewritten.string() + "'");
    EXPECT_NE(shown.find("Hash: " + expected), std::string::npos) << shown;
    EXPECT_NE(shown.find("http://127.0.0.1:2/other"), std::string::npos) << shown;
  }
}

// The written file reads back with keys in sorted order. A write that fails on encoding leaves the
// earlier file content in place. A missing file and an empty file are both refused.
TEST(VyBencoder, FilesRoundTripAndFailedEncodingLeavesTheFile)
{
  LogCapture log;
  TempFolder dir;
  const VyPath path = dir.path("side.bin");

  VyBencoder w;
  w.root.at("files").setArray({});
  w.root.at("name").setString("game");
  w.root.at("size").setInt(12);
  ASSERT_TRUE(w.writeFile(path));

  VyBencode r;
  ASSERT_TRUE(r.parseFile(path));
  EXPECT_EQ(encode(r.root), "d5:filesle4:name4:game4:sizei12ee");

  w.root.at("ratio").setFloat(0.5f);
  EXPECT_FALSE(w.writeFile(path));
  // The file still holds the earlier text, so the failed encoding wrote nothing over it.
  EXPECT_EQ(dir.read("side.bin"), "d5:filesle4:name4:game4:sizei12ee");

  VyBencode missing;
  EXPECT_FALSE(missing.parseFile(dir.path("absent")));
  dir.file("empty", "");
  EXPECT_FALSE(missing.parseFile(dir.path("empty")));
  // Neither refused read left anything in the root.
  EXPECT_TRUE(missing.root.empty());
}
