// The mount table under concurrent use: a worker mounts and remounts (as the plugin updater
// does) while the main thread looks names up and reads the streams it got. Also built alone
// with ThreadSanitizer (launcher_mount_tsan in tests/CMakeLists.txt), so it includes nothing
// beyond the table itself.
#include "launcher/script_api/mountedResources.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A zip image of the members (name, content), stored uncompressed.
std::vector<uint8_t> zip_of(const std::vector<std::pair<std::string, std::string>> &members)
{
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t *z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto &[name, content] : members)
  {
    zip_source_t *src = zip_source_buffer(z, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::vector<uint8_t> bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0)
  {
    bytes.resize(size_t(st.size));
    EXPECT_EQ(zip_source_read(out, bytes.data(), bytes.size()), zip_int64_t(bytes.size()));
    zip_source_close(out);
  }
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

std::string read_all(MountedStream &s)
{
  std::string out(size_t(s.getTargetDataSize()), '\0');
  if (!out.empty())
    s.read(out.data(), int(out.size()));
  return out;
}

TEST(MountConcurrency, WorkerMountsWhileTheMainThreadReads)
{
  MountedResources table;
  const std::vector<uint8_t> first = zip_of({{"plugin/page.html", std::string(4096, 'a')}, {"plugin/x.txt", "x1"}});
  const std::vector<uint8_t> second = zip_of({{"plugin/page.html", std::string(8192, 'b')}, {"plugin/x.txt", "x2"}});
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(table.mountZipMemory("", first));
  MountedStreamPtr held = table.getFile("plugin/page.html");
  ASSERT_NE(held, nullptr);

  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
    {
      EXPECT_TRUE(table.mountZipMemory(i % 3 == 0 ? "mirror" : "", (i & 1) ? second : first));
      if (i % 50 == 49)
        table.unmountAll();
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads < 50)
  {
    // Each stream is whole: all of one mount's bytes, never a mix.
    if (MountedStreamPtr s = table.getFile("PLUGIN\\page.html"))
    {
      std::string text = read_all(*s);
      ASSERT_TRUE(text == std::string(4096, 'a') || text == std::string(8192, 'b'));
    }
    if (MountedStreamPtr s = table.getFile("plugin/x.txt"))
    {
      std::string text = read_all(*s);
      ASSERT_TRUE(text == "x1" || text == "x2");
    }
    (void)table.count();
    ++reads;
  }
  worker.join();
  // The stream taken before all of it still holds its own bytes at its own position.
  EXPECT_EQ(held->tell(), 0);
  EXPECT_EQ(read_all(*held), std::string(4096, 'a'));
}

TEST(MountConcurrency, ReadersOfOneNameHaveTheirOwnPositions)
{
  MountedResources table;
  ASSERT_TRUE(table.mountZipMemory("", zip_of({{"f.txt", "0123456789"}})));
  std::vector<std::thread> readers;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
      {
        MountedStreamPtr s = table.getFile("f.txt");
        char buf[10];
        s->read(buf, 5);
        s->read(buf + 5, 5);
        if (std::string(buf, 10) == "0123456789")
          ++good;
      }
    });
  for (std::thread &r : readers)
    r.join();
  EXPECT_EQ(good.load(), 800);
}
} // namespace
