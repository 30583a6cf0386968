/*
 * Builds pack images with vromfs_build_image in many forms and checks the loaders against them.
 * load_vromfs_image loads from memory and load_vromfs_dump from a file. open_vromfs_pack reads
 * only the directory and leaves the data in the file. Other tests cover digest and signature
 * checks, refusal of damaged or cut images, entries that share data, and single-entry records.
 * Memory and dump loads are released with one free on their allocator, file-backed packs with
 * release_vromfs_pack, and single entries with release_entry_image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prog/engine2/coreUtil/md5.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "tests/prog/engine2/osApiWrappers/fileTestUtil.h"
#include "tests/prog/engine2/osApiWrappers/logCapture.h"

namespace
{
// The files cover a nested name, a capitalized name that the loaders list in lower case, an empty
// file, and a 3007-byte file.
const std::vector<VromfsWriteFile> kFiles = {
  {"config/settings.blk", "window { width:i=1280 }\n"},
  {"Main.html", std::string(3000, 'h') + "<html/>"},
  {"empty.txt", ""},
  {"script.nut", "print(\"hi\")\n"},
  {"res/a.txt", "A"},
};

// Finds a name by linear search. An absent name gives "<missing>" so that a failed match shows in
// the failure text, and an empty entry is read without using its data pointer.
std::string entry_text(const VromfsImage *img, const char *name)
{
  for (int64_t i = 0; i < img->dir.nameCount; i++)
    if (strcmp(vromfs_name_at(img, i), name) == 0)
    {
      VromfsEntry e = vromfs_entry_at(img, i);
      return e.size ? std::string(e.data, size_t(e.size)) : std::string();
    }
  return "<missing>";
}

void expect_files(const VromfsImage *img)
{
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->dir.nameCount, int64_t(kFiles.size()));
  EXPECT_EQ(img->packFirst, 1);
  // Names come back sorted by strcmp, with no duplicates.
  for (int64_t i = 1; i < img->dir.nameCount; i++)
    EXPECT_LT(strcmp(vromfs_name_at(img, i - 1), vromfs_name_at(img, i)), 0);
  EXPECT_EQ(entry_text(img, "config/settings.blk"), kFiles[0].data);
  EXPECT_EQ(entry_text(img, "main.html"), kFiles[1].data);
  EXPECT_EQ(entry_text(img, "script.nut"), kFiles[3].data);
  for (int64_t i = 0; i < img->dir.nameCount; i++)
    if (strcmp(vromfs_name_at(img, i), "empty.txt") == 0)
    {
      VromfsEntry e = vromfs_entry_at(img, i);
      // An empty file's data pointer is the fixed value 1, not an address, and its size is 0.
      EXPECT_EQ(e.data, reinterpret_cast<const char *>(1));
      EXPECT_EQ(e.size, 0);
    }
}

// A scratch directory that is removed with everything in it when the value is destroyed; write
// puts bytes into a file there and returns the file's path.
struct Scratch
{
  std::string dir = filetest::make_scratch_dir();
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    std::string p = dir + "/" + name;
    filetest::write_file(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }
};
} // namespace

// Every form the writer produces loads from memory and from a file.
TEST(VromfsImage, EveryFormLoadsFromMemoryAndFile)
{
  Scratch s;
  struct Form
  {
    const char *what;
    VromfsWriteOptions opt;
  };
  std::vector<Form> forms;
  // Three packings times the digest, VRFx and extended-directory switches give 24 forms. Two more
  // are added: a VRFx image with a 4-byte extension and one with the and platform tag.
  for (auto packing : {VromfsWriteOptions::STORED, VromfsWriteOptions::ZLIB, VromfsWriteOptions::ZSTD})
    for (bool digest : {false, true})
      for (bool vrfx : {false, true})
        for (bool ext_dir : {false, true})
        {
          VromfsWriteOptions o;
          o.packing = packing;
          o.withDigest = digest;
          o.vrfx = vrfx;
          o.version = 0x01020304;
          o.flags = 7;
          o.extendedDir = ext_dir;
          forms.push_back({"", o});
        }
  VromfsWriteOptions small_ext;
  small_ext.vrfx = true;
  small_ext.extSize = 4;
  small_ext.version = 99;
  forms.push_back({"VRFx with a 4-byte extension", small_ext});
  VromfsWriteOptions and_platform;
  and_platform.platform = VROMFS_PLATFORM_AND;
  forms.push_back({"and platform", and_platform});

  for (const Form &f : forms)
  {
    SCOPED_TRACE(testing::Message() << "packing " << f.opt.packing << " digest " << f.opt.withDigest << " vrfx " << f.opt.vrfx
                                    << " ext " << f.opt.extSize << " extdir " << f.opt.extendedDir << " " << f.what);
    std::vector<uint8_t> bytes = vromfs_build_image(kFiles, f.opt);
    // The version is read back only from VRFx images whose extension has at least 8 bytes, and
    // other images give 0. The 4-byte form with version 99 therefore expects 0.
    const uint32_t want_version = f.opt.vrfx && f.opt.extSize >= 8 ? f.opt.version : 0;

    VromfsImage *m = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
    expect_files(m);
    if (m)
    {
      // Memory loads have an mtime of -1, while loads from a file take the file's time, so their
      // mtime is positive.
      EXPECT_EQ(m->mtime, -1);
      EXPECT_EQ(m->version, want_version);
      EXPECT_FALSE(vromfs_is_file_backed(m));
      default_allocator->free(m);
    }

    // The same file name is rewritten for each form.
    std::string path = s.write("pack.vromfs", bytes);
    VromfsImage *d = load_vromfs_dump(path.c_str(), default_allocator);
    expect_files(d);
    if (d)
    {
      EXPECT_GT(d->mtime, 0);
      EXPECT_EQ(d->version, want_version);
      EXPECT_FALSE(vromfs_is_file_backed(d));
      default_allocator->free(d);
    }
    EXPECT_EQ(read_vromfs_version(path.c_str()), want_version);
    uint8_t digest[16];
    // A digest is found only in images built with one.
    EXPECT_EQ(read_vromfs_digest(path.c_str(), digest), f.opt.withDigest);
  }
}

TEST(VromfsImage, FileBackedPackKeepsOnlyTheDirectory)
{
  Scratch s;
  VromfsWriteOptions o;
  o.vrfx = true;
  o.version = 5;
  std::string path = s.write("fb.vromfs", vromfs_build_image(kFiles, o));
  // The pack's data stays in the file, and each entry's data field holds a file offset. The loop
  // checks the bytes at that offset against what a full memory load gives for the same name.
  VromfsImage *img = open_vromfs_pack(path.c_str(), default_allocator);
  ASSERT_NE(img, nullptr);
  EXPECT_TRUE(vromfs_is_file_backed(img));
  EXPECT_EQ(img->version, 5u);
  EXPECT_GT(img->mtime, 0);
  EXPECT_STREQ(vromfs_pack_file_path(img), path.c_str());
  std::string file = filetest::read_file(path);
  VromfsImage *mem = load_vromfs_image(file.data(), int64_t(file.size()), temp_allocator);
  ASSERT_NE(mem, nullptr);
  for (int64_t i = 0; i < img->dir.nameCount; i++)
  {
    VromfsEntry e = vromfs_entry_at(img, i);
    // Empty entries are skipped because their data field is the marker 1, not an offset.
    if (e.size == 0)
      continue;
    std::string got = file.substr(size_t(intptr_t(e.data)), size_t(e.size));
    EXPECT_EQ(got, entry_text(mem, vromfs_name_at(img, i))) << vromfs_name_at(img, i);
  }
  temp_allocator->free(mem);
  release_vromfs_pack(img, default_allocator);
}

TEST(VromfsImage, OpenPackRefusesPackedShortHeaderAndSmallExtension)
{
  Scratch s;
  struct Case
  {
    const char *what;
    VromfsWriteOptions opt;
  };
  std::vector<Case> cases(4);
  // Packed images, a 32-byte directory header and a VRFx extension shorter than 8 bytes are each
  // refused by open_vromfs_pack.
  cases[0] = {"zstd packed", {}};
  cases[0].opt.packing = VromfsWriteOptions::ZSTD;
  cases[1] = {"zlib packed", {}};
  cases[1].opt.packing = VromfsWriteOptions::ZLIB;
  cases[2] = {"32-byte directory header", {}};
  cases[2].opt.extendedDir = false;
  cases[3] = {"VRFx extension of 4 bytes", {}};
  cases[3].opt.vrfx = true;
  cases[3].opt.extSize = 4;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::string path = s.write("bad.vromfs", vromfs_build_image(kFiles, c.opt));
    LogCapture cap;
    EXPECT_EQ(open_vromfs_pack(path.c_str(), default_allocator), nullptr);
    // Each refusal logs a line naming the path, and OF_QUIET suppresses that line.
    EXPECT_NE(cap.text().find("open_vromfs_pack <" + path + ">  failed"), std::string::npos) << cap.text();
    LogCapture quiet;
    EXPECT_EQ(open_vromfs_pack(path.c_str(), default_allocator, OF_QUIET), nullptr);
    EXPECT_EQ(quiet.text().find("failed"), std::string::npos);
  }
}

TEST(VromfsImage, DigestAndVerifierDecide)
{
  Scratch s;
  VromfsWriteOptions o;
  o.packing = VromfsWriteOptions::ZSTD;
  o.withDigest = true;
  std::vector<uint8_t> bytes = vromfs_build_image(kFiles, o);
  std::string good = s.write("good.vromfs", bytes);
  std::vector<uint8_t> bad = bytes;
  // The digest sits at the end of the image, so flipping the last byte breaks it and the dump load
  // fails.
  bad[bad.size() - 1] ^= 1; // the digest's last byte
  std::string bad_path = s.write("bad.vromfs", bad);
  VromfsImage *img = load_vromfs_dump(good.c_str(), default_allocator);
  EXPECT_NE(img, nullptr);
  default_allocator->free(img);
  EXPECT_EQ(load_vromfs_dump(bad_path.c_str(), default_allocator), nullptr);

  // Signature bytes go to the verifier, which decides instead of the digest.
  static int calls;
  static std::string seen_sig;
  static int seen_parts;
  // The verifier reports through statics so that the lambda needs no captures. It counts the parts
  // up to a null entry and accepts exactly when a signature is given.
  calls = 0;
  auto accept = [](const void *const *parts, const int *, const void *sig, int sig_len) {
    calls++;
    seen_parts = 0;
    while (parts && parts[seen_parts])
      seen_parts++;
    seen_sig = sig ? std::string(static_cast<const char *>(sig), size_t(sig_len)) : std::string();
    return sig != nullptr;
  };
  // In a signed image, the verifier receives the signature bytes, and its answer decides the load
  // even though the digest no longer matches.
  o.signature = "SIGNATURE";
  std::vector<uint8_t> signed_bytes = vromfs_build_image(kFiles, o);
  signed_bytes[signed_bytes.size() - 10] ^= 1; // the digest no longer matches: the verifier decides
  std::string signed_path = s.write("signed.vromfs", signed_bytes);
  img = load_vromfs_dump(signed_path.c_str(), default_allocator, accept);
  EXPECT_NE(img, nullptr);
  default_allocator->free(img);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen_sig, "SIGNATURE");
  EXPECT_EQ(seen_parts, 3); // header, stored bytes, digest (no extra block)
  // Without signature the verifier is asked with nulls; refusing fails the load.
  EXPECT_EQ(load_vromfs_dump(good.c_str(), default_allocator, accept), nullptr);
  // The second call is the one made for the unsigned image.
  EXPECT_EQ(calls, 2);
}

TEST(VromfsImage, MalformedImagesAreRefused)
{
  VromfsWriteOptions stored;
  stored.vrfx = true;
  const std::vector<uint8_t> base = vromfs_build_image(kFiles, stored);
  const size_t blk = 24; // block position of this image
  // put32 and get32 write and read 4 bytes in host order at a byte position.
  auto put32 = [](std::vector<uint8_t> &v, size_t at, uint32_t x) { memcpy(v.data() + at, &x, 4); };
  auto get32 = [](const std::vector<uint8_t> &v, size_t at) {
    uint32_t x;
    memcpy(&x, v.data() + at, 4);
    return x;
  };
  // The names and data table offsets, relative to the block start, are the first and fifth 4-byte
  // words of the directory header.
  const uint32_t names_ofs = get32(base, blk), data_ofs = get32(base, blk + 16);
  struct Case
  {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // A case of the image `from` changed by fn; mut changes the stored image.
  auto changed = [&](const std::vector<uint8_t> &from, const char *what, auto fn) {
    std::vector<uint8_t> b = from;
    fn(b);
    cases.push_back({what, b});
  };
  auto mut = [&](const char *what, auto fn) { changed(base, what, fn); };
  // Each case damages one thing in the stored VRFx image. The header word at 4 is the platform
  // tag, and the word at 8 is the unpacked block size.
  mut("platform tag of zeros", [&](auto &b) { put32(b, 4, 0); });
  mut("wrong magic", [&](auto &b) { b[3] = 'z'; });
  mut("truncated block", [&](auto &b) { b.resize(b.size() - 1); });
  mut("header only", [&](auto &b) { b.resize(16); });
  // A size of 20, with the block cut to 20 bytes, leaves the block shorter than a directory
  // header.
  mut("unpacked size below the directory header", [&](auto &b) { put32(b, 8, 20); b.resize(24 + 20); });
  mut("names table past the block", [&](auto &b) { put32(b, blk + 4, 100000); });
  mut("names table inside the header", [&](auto &b) { put32(b, blk, 16); put32(b, blk + 4, 1); });
  mut("data table past the block", [&](auto &b) { put32(b, blk + 16, uint32_t(b.size())); });
  // The data count at blk+20 becomes 2, against 5 names.
  mut("fewer data entries than names", [&](auto &b) { put32(b, blk + 20, 2); });
  // The data table offset moves 8 bytes into the names table.
  mut("overlapping tables", [&](auto &b) { put32(b, blk + 16, names_ofs + 8); });
  // Name slots are 8 bytes apart, so this points the second name 5 bytes past the block's end.
  mut("name offset past the block", [&](auto &b) { put32(b, blk + names_ofs + 8, get32(b, 8) + 5); });
  // The first name is pointed 2 bytes before the block's end, and those 2 bytes become 'x', so the
  // name runs to the end with no terminator.
  mut("unterminated name", [&](auto &b) {
    uint32_t len = get32(b, 8);
    put32(b, blk + names_ofs, len - 2);
    b[blk + len - 1] = 'x';
    b[blk + len - 2] = 'x';
  });
  // Data records are 16 bytes, with the offset in the first word and the size in the second; a
  // size of 1 << 20 runs past the block.
  mut("data range past the block", [&](auto &b) { put32(b, blk + data_ofs + 4, 1u << 20); });
  mut("data offset past the block", [&](auto &b) { put32(b, blk + data_ofs, 0xFFFFFFF0u); });
  // Loading rewrites the directory header and tables with addresses: a file whose data or
  // name lies over them would read those addresses.
  mut("data over the names table", [&](auto &b) { put32(b, blk + data_ofs, names_ofs + 4); put32(b, blk + data_ofs + 4, 8); });
  // The second data record, at +16, is aimed at the data table itself.
  mut("data over the data table", [&](auto &b) { put32(b, blk + data_ofs + 16, data_ofs); put32(b, blk + data_ofs + 20, 16); });
  mut("data over the directory header", [&](auto &b) { put32(b, blk + data_ofs, 8); put32(b, blk + data_ofs + 4, 4); });
  mut("data ending inside a table", [&](auto &b) { put32(b, blk + data_ofs, names_ofs - 1); put32(b, blk + data_ofs + 4, 2); });
  mut("name inside the data table", [&](auto &b) { put32(b, blk + names_ofs, data_ofs + 4); });

  VromfsWriteOptions zo;
  zo.packing = VromfsWriteOptions::ZSTD;
  const std::vector<uint8_t> zbase = vromfs_build_image(kFiles, zo);
  // zstd images must declare exactly the unpacked size, so one more or one less is refused, as is
  // a huge size.
  changed(zbase, "zstd: declared size one more than the frame", [&](auto &b) { put32(b, 8, get32(b, 8) + 1); });
  changed(zbase, "zstd: declared size one less than the frame", [&](auto &b) { put32(b, 8, get32(b, 8) - 1); });
  // Byte 16 is the first byte after the 16-byte header of these non-VRFx images.
  changed(zbase, "zstd: scrambled start broken", [&](auto &b) { b[16] ^= 0xFF; });
  changed(zbase, "zstd: huge declared size", [&](auto &b) { put32(b, 8, 0xFFFFFFF0u); });
  VromfsWriteOptions lo;
  lo.packing = VromfsWriteOptions::ZLIB;
  const std::vector<uint8_t> lbase = vromfs_build_image(kFiles, lo);
  // A zlib size off by 16 in either direction is refused, and so are two damaged bytes in the
  // middle of the stream.
  changed(lbase, "zlib: declared size larger than the stream gives", [&](auto &b) { put32(b, 8, get32(b, 8) + 16); });
  changed(lbase, "zlib: declared size smaller than the stream gives", [&](auto &b) { put32(b, 8, get32(b, 8) - 16); });
  changed(lbase, "zlib: corrupt stream", [&](auto &b) {
    b[b.size() / 2] ^= 0x55;
    b[b.size() / 2 + 1] ^= 0x55;
  });

  Scratch s;
  // Each case must fail both from memory and from a file.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_vromfs_image(c.bytes.data(), int64_t(c.bytes.size()), default_allocator), nullptr);
    std::string p = s.write("m.vromfs", c.bytes);
    EXPECT_EQ(load_vromfs_dump(p.c_str(), default_allocator), nullptr);
  }
  // Every truncation of a valid image is refused by both loaders.
  for (const std::vector<uint8_t> *img : {&base, &zbase, &lbase})
    for (size_t len = 0; len < img->size(); len += 7)
    {
      // Lengths 0, 7, 14 and so on, below each image's full size, go to the memory loader.
      EXPECT_EQ(load_vromfs_image(img->data(), int64_t(len), default_allocator), nullptr) << len;
    }
}

// Files may share their data; the directory stays their own.
TEST(VromfsImage, FilesMaySharePackedData)
{
  VromfsWriteOptions o;
  std::vector<uint8_t> bytes = vromfs_build_image(kFiles, o);
  // Images without VRFx have their block at 16. Each data record is 16 bytes, and its first 8
  // bytes hold the offset and size. Copying the first record's 8 bytes into every other record
  // makes all the names share one range.
  const size_t blk = 16;
  uint32_t data_ofs;
  memcpy(&data_ofs, bytes.data() + blk + 16, 4);
  // Every entry takes the data of the first one.
  for (size_t i = 1; i < kFiles.size(); i++)
    memcpy(bytes.data() + blk + data_ofs + i * 16, bytes.data() + blk + data_ofs, 8);
  VromfsImage *img = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  const VromfsEntry first = vromfs_entry_at(img, 0);
  for (int64_t i = 1; i < img->dir.nameCount; i++)
  {
    // Shared ranges load to the same pointer and the same size.
    EXPECT_EQ(vromfs_entry_at(img, i).data, first.data);
    EXPECT_EQ(vromfs_entry_at(img, i).size, first.size);
  }
  default_allocator->free(img);
}

TEST(VromfsImage, MemoryImageExtensionOffsetIsNoFilePosition)
{
  VromfsWriteOptions o;
  std::vector<uint8_t> bytes = vromfs_build_image(kFiles, o);
  uint64_t ext = 64;
  // Writes 64 into the 8-byte field at block offset 40. A memory load must not treat it as a file
  // position, and leaves dir.ext null.
  memcpy(bytes.data() + 16 + 40, &ext, 8);
  VromfsImage *img = load_vromfs_image(bytes.data(), int64_t(bytes.size()), default_allocator);
  ASSERT_NE(img, nullptr);
  EXPECT_FALSE(vromfs_is_file_backed(img));
  EXPECT_EQ(img->dir.ext, nullptr);
  default_allocator->free(img);
}

TEST(VromfsImage, SingleEntryRecords)
{
  // A file entry keeps the disk path and a name lowered with '/' separators. Its data field is the
  // marker -1, and its size is the 10 bytes asked for.
  VromfsImage *f = make_file_entry_image(default_allocator, "/some/disk/file.bin", 0, 10, "Sub\\Entry.BIN");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(vromfs_is_file_backed(f));
  EXPECT_STREQ(vromfs_pack_file_path(f), "/some/disk/file.bin");
  EXPECT_STREQ(vromfs_name_at(f, 0), "sub/entry.bin");
  EXPECT_EQ(vromfs_entry_at(f, 0).data, reinterpret_cast<const char *>(intptr_t(-1)));
  EXPECT_EQ(vromfs_entry_at(f, 0).size, 10);
  release_entry_image(f);

  const char data[] = "payload";
  // Without copying, the entry points at the caller's bytes, so they must outlive the record; with
  // copying, it holds a separate copy.
  VromfsImage *r = make_memory_entry_image(default_allocator, data, 7, "X.txt", false);
  EXPECT_FALSE(vromfs_is_file_backed(r));
  EXPECT_EQ(vromfs_entry_at(r, 0).data, data);
  release_entry_image(r);
  VromfsImage *c = make_memory_entry_image(default_allocator, data, 7, "X.txt", true);
  EXPECT_NE(vromfs_entry_at(c, 0).data, data);
  EXPECT_EQ(std::string(vromfs_entry_at(c, 0).data, 7), "payload");
  // The name is lowered here as well.
  EXPECT_STREQ(vromfs_name_at(c, 0), "x.txt");
  release_entry_image(c);
}
