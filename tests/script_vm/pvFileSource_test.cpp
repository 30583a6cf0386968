/*
 * Tests the script VM's file layer and source reader against real files in a temporary folder
 * created for each test. ScratchDir creates the folder and an allocation context before each test.
 * Afterwards it checks that nothing allocated from that context is still live, so every test must
 * destroy each PVFile and blob it creates. The file tests cover mode validation, typed writes and
 * reads with seeking, handle ownership and the registry of handles the library opened. The source
 * tests cover encoding detection by leading marker, UCS-2 to UTF-8 decoding, buffer edges, the
 * closure-stream pass-through and open errors.
 */
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvBlob.h"
#include "script_vm/pvFile.h"
#include "script_vm/pvSourceFile.h"
#include "script_vm/pvStreamMethods.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// A scratch folder of its own for each test, removed afterwards.
class ScratchDir : public ::testing::Test
{
protected:
  fs::path dir;
  PVAllocContext *ctx = nullptr;
  void SetUp() override
  {
    // mkdtemp rewrites the trailing six X's in place, so the template must be a writable buffer;
    // the unique name it produces is then copied into dir.
    std::string tmpl = (fs::temp_directory_path() / "pvfile_XXXXXX").string();
    // An ASSERT in SetUp stops the test, so no test body runs without its folder.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    pv_vm_createallocctx(&ctx);
  }
  void TearDown() override
  {
    // This runs before the context is destroyed, so anything a test left allocated from ctx shows
    // up here as a nonzero count.
    EXPECT_EQ(pv_vm_allocctx_live_blocks(ctx), 0);
    pv_vm_destroyallocctx(&ctx);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }
  std::string path(const char *name) const { return (dir / name).string(); }
  void put(const char *name, const std::string &bytes) const
  {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later open.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::string get(const char *name) const
  {
    std::ifstream in(dir / name, std::ios::binary);
    // The file is read whole in binary mode, so zero bytes and high bytes come back unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Maps a null error pointer to "(null)", so comparisons and test messages never dereference
  // null.
  static std::string err(const char *e) { return e ? e : "(null)"; }
};

using FileTest = ScratchDir;

TEST_F(FileTest, ModeValidation)
{
  const struct
  {
    const char *mode;
    bool valid;
  } modes[] = {
    {"r", true}, {"w", true}, {"a", true}, {"rb", true}, {"r+", true}, {"rb+", true}, {"r+b", true},
    {"wb+", true}, {"a+b", true}, {"", false}, {"b", false}, {"+", false}, {"x", false}, {"rw", false},
    {"r++", false}, {"rbb", false}, {"wx", false}, {"r+bx", false}, {"re", false}, {"w,ccs=UTF-8", false},
  };
  // Each mode is streamed into the failure message, so a failing row names itself.
  for (const auto &m : modes)
    EXPECT_EQ(pvstd_fopen_mode_valid(m.mode), m.valid) << m.mode;
  EXPECT_FALSE(pvstd_fopen_mode_valid(nullptr));

  put("a.txt", "data");
  const char *e = nullptr;
  // A mode that fails validation yields the same message as a missing file at the next check; open
  // does not tell the two apart.
  EXPECT_EQ(pvstd_file_open(ctx, path("a.txt").c_str(), "rw", &e), nullptr);
  EXPECT_EQ(err(e), "cannot open file");
  e = nullptr;
  EXPECT_EQ(pvstd_file_open(ctx, path("missing.txt").c_str(), "r", &e), nullptr);
  EXPECT_EQ(err(e), "cannot open file");
}

TEST_F(FileTest, WriteReadSeekTellLen)
{
  const char *e = nullptr;
  // "wb+" creates or truncates the file and also allows reading back what was written.
  PVFile *f = pvstd_file_open(ctx, path("data.bin").c_str(), "wb+", &e);
  ASSERT_NE(f, nullptr) << err(e);
  EXPECT_TRUE(f->IsValid());
  // 'i' writes four bytes and 's' writes two, so with the three bytes of "xyz" the position
  // reaches 4 + 2 + 3 = 9.
  EXPECT_TRUE(pvstd_stream_writen(f, PVObjectPtr(int64_t(0x01020304)), 'i', &e));
  EXPECT_TRUE(pvstd_stream_writen(f, PVObjectPtr(int64_t(-2)), 's', &e));
  int64_t written = 0;
  EXPECT_TRUE(pvstd_stream_writebytes(f, "xyz", 3, &written, &e));
  EXPECT_EQ(written, 3);
  EXPECT_EQ(f->Tell(), 9);
  EXPECT_EQ(f->Len(), 9);
  EXPECT_EQ(f->Tell(), 9); // Len keeps the position
  // The end of the stream is reported when the position equals the length.
  EXPECT_TRUE(f->EOS());
  EXPECT_EQ(f->Flush(), 0);

  // r starts at 1, so reading 0 afterwards proves that seek wrote the new position.
  int64_t r = 1;
  ASSERT_TRUE(pvstd_stream_seek(f, 0, 'b', &r, &e));
  EXPECT_EQ(r, 0);
  PVObjectPtr out;
  ASSERT_TRUE(pvstd_stream_readn(f, 'i', out, &e));
  EXPECT_EQ(out._unVal.nInteger, 0x01020304);
  ASSERT_TRUE(pvstd_stream_readn(f, 's', out, &e));
  EXPECT_EQ(out._unVal.nInteger, -2);
  // Origin 'e' counts from the end: 9 - 3 = 6.
  ASSERT_TRUE(pvstd_stream_seek(f, -3, 'e', &r, &e));
  EXPECT_EQ(f->Tell(), 6);
  // Origin 'c' counts from the current position: 6 + 1 = 7.
  ASSERT_TRUE(pvstd_stream_seek(f, 1, 'c', &r, &e));
  EXPECT_EQ(f->Tell(), 7);
  // 9 is no valid origin, so Seek returns -1.
  EXPECT_EQ(f->Seek(0, 9), -1);

  // readblob clamps to the file's length and reads what is left.
  PVBlob rest(ctx, 0);
  // At position 7 of 9 only two bytes remain, so asking for 100 yields "yz".
  ASSERT_TRUE(pvstd_stream_readblob(f, 100, &rest, &e)) << err(e);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rest.GetBuf()), size_t(rest.Len())), "yz");
  // With nothing left, even a one-byte read fails and reports "io error".
  EXPECT_FALSE(pvstd_stream_readn(f, 'b', out, &e));
  EXPECT_EQ(err(e), "io error");
  pvstd_file_destroy(f);
  // Integers are stored little-endian: 0x01020304 gives 04 03 02 01, and -2 in 16 bits gives FE
  // FF.
  EXPECT_EQ(get("data.bin"), std::string("\x04\x03\x02\x01\xFE\xFFxyz", 9));
}

// Writing to a file opened for reading fails, and every writer says so.
TEST_F(FileTest, FailedWriteIsAnIoError)
{
  put("ro.txt", "abc");
  const char *e = nullptr;
  PVFile *f = pvstd_file_open(ctx, path("ro.txt").c_str(), "r", &e);
  ASSERT_NE(f, nullptr);
  e = nullptr;
  // The handle was opened with "r", so the underlying write fails and the stream writer turns that
  // into "io error".
  EXPECT_FALSE(pvstd_stream_writen(f, PVObjectPtr(int64_t(1)), 'b', &e));
  EXPECT_EQ(err(e), "io error");
  // written starts at -1 so that any value the failing call stores in it would be visible.
  int64_t written = -1;
  e = nullptr;
  EXPECT_FALSE(pvstd_stream_writebytes(f, "xy", 2, &written, &e));
  EXPECT_EQ(err(e), "io error");
  pvstd_file_destroy(f);
  // The failed writes left the file's contents unchanged.
  EXPECT_EQ(get("ro.txt"), "abc");
}

TEST_F(FileTest, CloseAndHandles)
{
  put("c.txt", "abc");
  const char *e = nullptr;
  PVFile *f = pvstd_file_open(ctx, path("c.txt").c_str(), "r", &e);
  ASSERT_NE(f, nullptr);
  // The raw handle is kept so that the registry can be asked about it after Close.
  FILE *h = f->Handle();
  EXPECT_TRUE(pvstd_file_known_handle(h));
  f->Close();
  EXPECT_FALSE(f->IsValid());
  f->Close(); // twice is harmless
  // Close removes the handle from the registry of handles the library opened.
  EXPECT_FALSE(pvstd_file_known_handle(h));
  // On a closed file Len reports -1, and the read at the next check fails.
  EXPECT_EQ(f->Len(), -1);
  PVObjectPtr out;
  EXPECT_FALSE(pvstd_stream_readn(f, 'b', out, &e));
  pvstd_file_destroy(f);

  // Only handles the library handed out are accepted; a closed one no longer is.
  e = nullptr;
  // Once closed, a handle is no longer registered, so wrapping it is refused even with ownership
  // requested.
  EXPECT_EQ(pvstd_file_wrap(ctx, h, true, &e), nullptr);
  EXPECT_EQ(err(e), "wrong parameter");
  int local = 0;
  // Neither an arbitrary pointer, null, nor a real FILE opened outside the library is accepted,
  // because none of them is in the registry.
  EXPECT_EQ(pvstd_file_wrap(ctx, reinterpret_cast<FILE *>(&local), false, &e), nullptr);
  EXPECT_EQ(pvstd_file_wrap(ctx, nullptr, false, &e), nullptr);
  FILE *foreign = fopen(path("c.txt").c_str(), "r");
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(pvstd_file_wrap(ctx, foreign, false, &e), nullptr);
  fclose(foreign);

  // pvstd_fopen registers the handle, so the wrap below accepts it.
  FILE *mine = pvstd_fopen(path("c.txt").c_str(), "rb");
  ASSERT_NE(mine, nullptr);
  PVFile *wrapped = pvstd_file_wrap(ctx, mine, true, &e);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->Len(), 3);
  pvstd_file_destroy(wrapped); // closes the owned handle
  EXPECT_FALSE(pvstd_file_known_handle(mine));

  // Two owners of one handle: the first to go closes it, the second leaves it alone.
  FILE *shared = pvstd_fopen(path("c.txt").c_str(), "r");
  ASSERT_NE(shared, nullptr);
  PVFile *first = pvstd_file_wrap(ctx, shared, true, &e);
  PVFile *second = pvstd_file_wrap(ctx, shared, true, &e);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  pvstd_file_destroy(first);
  pvstd_file_destroy(second);
  // After both wrappers are destroyed the library no longer knows the handle, so closing it
  // through the library returns EOF.
  EXPECT_EQ(pvstd_fclose(shared), EOF);

  // The standard streams are accepted and never closed.
  PVFile *out_stream = pvstd_file_wrap(ctx, stdout, true, &e);
  ASSERT_NE(out_stream, nullptr);
  EXPECT_FALSE(out_stream->OwnsHandle());
  out_stream->Close();
  EXPECT_TRUE(out_stream->IsValid());
  pvstd_file_destroy(out_stream);
  // stdout is still open and flushable after Close and destroy.
  EXPECT_NE(fflush(stdout), EOF);
}

// This test needs no scratch folder; it uses an anonymous temporary file and calls the seek
// wrapper directly.
TEST(FileApiTest, SeekOrigins)
{
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  // Writing six bytes leaves the position at 6, so seeking -1 from the end lands on 5.
  fputs("abcdef", f);
  EXPECT_EQ(pvstd_fseek(f, 1, PV_SEEK_SET), 0);
  EXPECT_EQ(ftell(f), 1);
  EXPECT_EQ(pvstd_fseek(f, 2, PV_SEEK_CUR), 0);
  EXPECT_EQ(ftell(f), 3);
  EXPECT_EQ(pvstd_fseek(f, -1, PV_SEEK_END), 0);
  EXPECT_EQ(ftell(f), 5);
  // 3 is not one of the three origins, and a negative absolute position is refused as well.
  EXPECT_EQ(pvstd_fseek(f, 0, 3), -1);
  EXPECT_EQ(pvstd_fseek(f, -10, PV_SEEK_SET), -1);
  fclose(f);
}

using SourceTest = ScratchDir;

// Everything the lexer would read from the file.
std::string read_all(PVSourceFile &src)
{
  std::string out;
  // The reader function is picked for the source's detected kind; every call returns one byte as a
  // value from 1 to 255, and 0 marks the end.
  PVSourceReadFunc rd = pvstd_source_reader(&src);
  for (int64_t c; (c = rd(&src)) != 0;)
  {
    EXPECT_GT(c, 0);
    EXPECT_LT(c, 256);
    out += char(c);
  }
  // Reading past the end keeps returning 0 instead of failing.
  EXPECT_EQ(rd(&src), 0); // stays at the end
  return out;
}

// Splits each UTF-16 code unit into its low and high byte, ordered by endianness, with an optional
// leading U+FEFF marker. For example, 'a' (0x0061) becomes 61 00 in little-endian and 00 61 in
// big-endian.
std::string ucs2(const std::u16string &text, bool little, bool bom = true)
{
  std::string out;
  std::u16string all = bom ? u"\uFEFF" + text : text;
  for (char16_t u : all)
  {
    char lo = char(u & 0xFF), hi = char(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

TEST_F(SourceTest, DecodesByMarker)
{
  // The same line as UTF-8 bytes and as UTF-16 text, including a character outside the 16-bit
  // range, so every encoding must decode to the identical UTF-8.
  const std::string utf8 = "local s = \"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"\n";
  const std::u16string text16 = u"local s = \"h\u00E9 \u20AC \U0001F600\"\n";
  const struct
  {
    const char *name;
    std::string bytes;
    PVSourceKind kind;
    std::string text;
  } cases[] = {
    {"plain.nut", utf8, PVSourceKind::Text, utf8},
    {"bom.nut", "\xEF\xBB\xBF" + utf8, PVSourceKind::Utf8Bom, utf8},
    {"le.nut", ucs2(text16, true), PVSourceKind::Ucs2LE, utf8},
    {"be.nut", ucs2(text16, false), PVSourceKind::Ucs2BE, utf8},
    {"empty.nut", "", PVSourceKind::Text, ""},
    {"one.nut", "x", PVSourceKind::Text, "x"},
    {"bomonly.nut", "\xEF\xBB\xBF", PVSourceKind::Utf8Bom, ""},
    {"odd.nut", ucs2(u"ab", true) + "c", PVSourceKind::Ucs2LE, "ab"}, // a half unit at the end is dropped
    // Surrogates without their partner become U+FFFD; the unit after a lone high one is kept.
    {"lone.nut", ucs2(u"a", true) + std::string("\x00\xD8", 2) + ucs2(u"b", true, false) +
        std::string("\x00\xDC", 2), PVSourceKind::Ucs2LE, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  // Each case is written, opened and fully read. A trailing odd byte is dropped, and a lone high
  // surrogate followed by 'b' yields U+FFFD and then the 'b'.
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    put(c.name, c.bytes);
    PVSourceFile src;
    const char *e = nullptr;
    ASSERT_TRUE(pvstd_source_open(&src, path(c.name).c_str(), &e)) << err(e);
    EXPECT_EQ(src.kind, c.kind);
    EXPECT_EQ(read_all(src), c.text);
    // The handle is saved so that the check after close can confirm it was unregistered.
    FILE *h = src.file;
    pvstd_source_close(&src);
    EXPECT_EQ(src.file, nullptr);
    EXPECT_FALSE(pvstd_file_known_handle(h));
  }
}

// Texts longer than the 2048-byte buffer come through whole, in both widths, whatever
// byte falls on the buffer's edge.
TEST_F(SourceTest, LongTextsCrossTheBuffer)
{
  // Every seventh position holds a three-byte character, so multi-byte sequences fall at shifting
  // offsets. The big-endian file holds 1500 units plus its marker, which is 3002 bytes.
  std::string utf8;
  std::u16string text16;
  for (int k = 0; k < 1500; ++k)
  {
    utf8 += (k % 7 == 0) ? "\xE2\x82\xAC" : std::string(1, char('a' + k % 26));
    text16 += (k % 7 == 0) ? u'\u20AC' : char16_t('a' + k % 26);
  }
  put("long8.nut", utf8);
  put("long16.nut", ucs2(text16, false));
  for (const char *name : {"long8.nut", "long16.nut"})
  {
    PVSourceFile src;
    const char *e = nullptr;
    ASSERT_TRUE(pvstd_source_open(&src, path(name).c_str(), &e));
    // Both files must decode to the UTF-8 string, so the big-endian file goes through the marker
    // check and byte swapping.
    EXPECT_EQ(read_all(src), utf8) << name;
    pvstd_source_close(&src);
  }
}

TEST_F(SourceTest, ClosureStreamAndErrors)
{
  // The closure-stream marker followed by 3000 filler bytes, 3006 bytes in total.
  const std::string stream = std::string("\xFA\xFA", 2) + "RIQS" + std::string(3000, '\x01');
  put("code.cnut", stream);
  PVSourceFile src;
  const char *e = nullptr;
  ASSERT_TRUE(pvstd_source_open(&src, path("code.cnut").c_str(), &e));
  EXPECT_EQ(src.kind, PVSourceKind::ClosureStream);
  std::string got;
  char chunk[1000];
  // -1 marks the end of the data; a zero-length read before that fails the ASSERT.
  for (int64_t n; (n = pvstd_source_readbytes(&src, chunk, sizeof chunk)) != -1;)
  {
    ASSERT_GT(n, 0);
    got.append(chunk, size_t(n));
  }
  // Unlike the UTF-8 marker, which is skipped, the closure-stream marker is handed to the reader.
  EXPECT_EQ(got, stream); // read from the very start, marker included
  pvstd_source_close(&src);

  const struct
  {
    const char *name;
    std::string bytes;
    const char *error;
  } bad[] = {
    {"wrongbom.nut", std::string("\xEF\xBB\x00x", 4), "Unrecognized encoding"},
    {"cutbom.nut", "\xEF\xBB", "io error"},
  };
  // The first file starts like a UTF-8 marker but its third byte differs; the second ends after
  // two bytes, so reading the marker itself fails.
  for (const auto &b : bad)
  {
    put(b.name, b.bytes);
    PVSourceFile s;
    e = nullptr;
    EXPECT_FALSE(pvstd_source_open(&s, path(b.name).c_str(), &e)) << b.name;
    EXPECT_EQ(err(e), b.error);
    // A failed open leaves no file handle behind in the source.
    EXPECT_EQ(s.file, nullptr); // closed on failure
  }
  PVSourceFile missing;
  EXPECT_FALSE(pvstd_source_open(&missing, path("nope.nut").c_str(), &e));
  // The source reader's message for a missing file differs from the one pvstd_file_open gives.
  EXPECT_EQ(err(e), "cannot open the file");
}

} // namespace
