#pragma once
// Helpers shared by the file API tests: a scratch folder (and a fixture around one), small file
// helpers and a pack provider that serves names from a table (in memory or from byte ranges of a
// disk file).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"

namespace filetest
{
inline std::string make_scratch_dir()
{
  char templ[] = "/tmp/velkrin_files_XXXXXX";
  const char *d = mkdtemp(templ);
  return d ? std::string(d) : std::string();
}

// A fixture with a fresh scratch folder, the case tables set up and no base paths; the folder and
// any base paths a test added are gone afterwards.
class ScratchDirTest : public ::testing::Test
{
protected:
  std::string dir;
  void SetUp() override
  {
    init_case_tables();
    clear_base_paths();
    dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override
  {
    clear_base_paths();
    std::filesystem::remove_all(dir);
  }
  std::string at(const std::string &rel) const { return dir + "/" + rel; }
};

inline void write_file(const std::string &path, const std::string &data)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A test stand-in for the pack mount table.
struct TestPacks
{
  struct Entry
  {
    std::string data;      // memory entry bytes
    std::string packFile;  // non-empty: file-backed entry in this file
    int64_t offset = 0;    // position in the pack file
    int64_t size = 0;
    uint32_t tag = 0;
  };
  std::map<std::string, Entry> entries;
  bool packFirst = true;
  std::string coveredPrefix; // a mount folder: base paths that begin it are covered

  static TestPacks *&current()
  {
    static TestPacks *p = nullptr;
    return p;
  }
  // Records stand for packs; one per entry, so the provider can find the entry again.
  static VromfsEntryRef find(const char *name, VromfsImage **out)
  {
    TestPacks *self = current();
    auto it = self->entries.find(name);
    if (it == self->entries.end())
      return {nullptr, 0};
    Entry &e = it->second;
    if (!e.packFile.empty() && !out)
      return {nullptr, 0};
    if (out)
      *out = reinterpret_cast<VromfsImage *>(&e);
    if (!e.packFile.empty())
      return {reinterpret_cast<const char *>(intptr_t(e.offset ? e.offset : -1)), e.size};
    return {e.data.data(), int64_t(e.data.size())};
  }
  static bool isPackFirst(const VromfsImage *) { return current()->packFirst; }
  static const char *packFilePath(const VromfsImage *pack, uint32_t *tag)
  {
    const Entry *e = reinterpret_cast<const Entry *>(pack);
    *tag = e->tag;
    return e->packFile.empty() ? nullptr : e->packFile.c_str();
  }
  static int64_t packModTime(const VromfsImage *) { return 1234567; }
  static bool covers(const char *base)
  {
    const std::string &m = current()->coveredPrefix;
    return !m.empty() && strncmp(m.c_str(), base, strlen(base)) == 0;
  }

  FilePackProvider provider{&find, &isPackFirst, &packFilePath, &packModTime, &covers};

  TestPacks()
  {
    current() = this;
    file_set_pack_provider(&provider);
  }
  ~TestPacks()
  {
    file_set_pack_provider(nullptr);
    current() = nullptr;
  }
};
} // namespace filetest
