// BLK text loading with real include files: the included files live in a read-only pack
// mounted from memory (nothing is read from or written to the disk), and include names map
// onto them by their last component. Files include each other in cycles, in chains deeper
// than the bound, as binary BLK, with byte-order marks, NUL bytes, unclosed comments and
// blocks closed across files. A load ends (error or not) and what loads writes back as a
// text that loads.
#include "fuzz/engine_blk/blk_fuzz_set_up.h"
#include "prog/engine2/ioSys/datablk/blkIncludeResolver.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"
#include "prog/engine2/osApiWrappers/vromfsWriter.h"
#include "prog/engine2/coreUtil/engineString.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
const char *const FOLDER = "fuzzinc/";

std::vector<VromfsWriteFile> include_files()
{
  std::vector<VromfsWriteFile> files = {
    {"a.blk", "a:i=1\ninclude \"b.blk\"\n"},
    {"b.blk", "b:i=1\ninclude \"a.blk\"\n"},
    {"self.blk", "s:i=1\ninclude self.blk"},
    {"leaf.blk", "leaf{ x:i=1; y:t=\"two\" }\n"},
    {"tail.blk", "t:i=1\ninclude 'leaf.blk'"},
    {"close.blk", "inner:i=5\n}\nopened{\n"},
    {"bom.blk", "\xEF\xBB\xBF" "bom:i=1\n"},
    {"nul.blk", std::string("n:i=1;\0m:i=2", 12)},
    {"comment.blk", "/* never closed\n"},
    {"string.blk", "s:t=\"\"\"never closed\n"},
    {"empty.blk", ""},
    {"junk.blk", "\x01\x02 { } } :: =\n"},
  };
  // A chain longer than the include bound.
  for (int i = 0; i < 40; i++)
    files.push_back({"c" + std::to_string(i) + ".blk", "c" + std::to_string(i) + ":i=1\ninclude \"c" + std::to_string(i + 1) + ".blk\"\n"});
  files.push_back({"c40.blk", "end:i=1\n"});
  DataBlock bin;
  bin.addInt("n", 7);
  bin.addStr("s", "two\nlines");
  bin.addNewBlock("child")->addBool("f", true);
  DynamicMemGeneralSaveCB out(default_allocator);
  bin.saveToBinaryStream(out);
  files.push_back({"bin.blk", std::string(out.data(), size_t(out.size()))});
  files.push_back({"badbin.blk", std::string("\0BBF\x03\0\0\0\x04\0\0\0\xFF\xFF\xFF\xFF", 16)});
  return files;
}

// Include names go to the pack by their last component; unknown names to a missing file.
struct PackResolver : DataBlock::IIncludeFileResolver
{
  std::set<std::string> known;
  bool resolve(String &name) override
  {
    std::string n = name.str();
    const size_t sep = n.find_last_of("/\\:");
    if (sep != std::string::npos)
      n.erase(0, sep + 1);
    for (char &c : n)
      c = char(tolower((unsigned char)c));
    if (known.count(n))
      name = (std::string(FOLDER) + n).c_str();
    else
      name = "/nonexistent-fuzz-dir/include.blk";
    return true;
  }
};

bool set_up()
{
  blk_fuzz_fatal_off();
  static PackResolver resolver;
  const std::vector<VromfsWriteFile> files = include_files();
  for (const VromfsWriteFile &f : files)
    resolver.known.insert(f.name);
  const std::vector<uint8_t> image = vromfs_build_image(files);
  VromfsImage *img = load_vromfs_image(image.data(), int64_t(image.size()), default_allocator);
  static char mount_dir[] = "fuzzinc/";
  if (!img || !vromfs_mount(img, true, mount_dir))
    abort();
  datablock_set_include_resolver(&resolver);
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > (1 << 16))
    return 0;
  static const bool ready = set_up();
  (void)ready;
  BlkFuzzDropReports pipe;
  DataBlock::ErrorPipeScope scope(&pipe);

  DataBlock blk;
  if (!blk.loadFromText(reinterpret_cast<const char *>(data), int(size), "fuzzinc/top.blk"))
    return 0;
  DynamicMemGeneralSaveCB out(default_allocator);
  blk.writeText(out, 0);
  DataBlock back;
  back.loadFromText(out.data(), out.size(), "fuzzinc/written.blk");
  return 0;
}
