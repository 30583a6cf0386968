// Worker threads look keys up while the main thread reloads the table. Run under
// ThreadSanitizer by the engine_localization_tsan test, and under AddressSanitizer with the
// other tests (a text handed out and freed by a reload would show there).
#include "prog/engine2/coreUtil/localization/locTable.h"

#include "locTestSupport.h"

#include "prog/engine2/ioSys/memStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int KEYS = 500;

std::string table_text(int version)
{
  std::string csv = "key;English\n";
  for (int k = 0; k < KEYS; k++)
    csv += "key/" + std::to_string(k) + ";v" + std::to_string(version) + " text " + std::to_string(k) + "\n";
  // Keys only some versions have.
  csv += "only/v" + std::to_string(version) + ";x\n";
  return csv;
}
} // namespace

TEST_F(LocStoreTest, LocConcurrencyWorkersLookUpWhileTheMainThreadReloads)
{
  LocLogLines log; // the missing-key reports of the workers
  const std::string tables[2] = {table_text(0), table_text(1)};
  {
    InPlaceMemLoadCB s(tables[0].data(), int(tables[0].size()));
    ASSERT_TRUE(load_loc_table_from_stream(s, "English"));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<long> bad{0}, lookups{0};
  std::vector<std::thread> workers;
  const int worker_count = 4;
  for (int w = 0; w < worker_count; w++)
    workers.emplace_back([&, w] {
      std::vector<const char *> kept; // texts held across reloads
      bool counted = false;
      for (int i = 0; !stop.load(); i++)
      {
        const int k = (i * 7 + w) % KEYS;
        const std::string key = "key/" + std::to_string(k);
        const std::string want0 = "v0 text " + std::to_string(k), want1 = "v1 text " + std::to_string(k);
        LocTextRef ref = (i & 1) ? loc_find_key(key.c_str(), false) : loc_find_key_silent(("KEY/" + std::to_string(k)).c_str(), true);
        const char *t = loc_key_text(ref);
        if (t != want0 && t != want1)
          bad++;
        if (kept.size() < 64)
          kept.push_back(t);
        if (!loc_find_key(("missing/" + std::to_string(i % 50)).c_str(), false))
        {
          const char *fb = loc_intern_fallback_text("missing fallback");
          if (std::string(fb) != "missing fallback")
            bad++;
        }
        loc_find_key_silent("only/v1", false);
        lookups++;
        if (!counted)
        {
          counted = true;
          started++;
        }
      }
      for (const char *t : kept)
        if (std::string(t).rfind("v", 0) != 0)
          bad++;
    });
  // Reload only once every worker is looking keys up, so loads and lookups overlap.
  while (started.load() < worker_count)
    std::this_thread::yield();
  for (int round = 0; round < 40; round++)
  {
    const std::string &t = tables[round & 1];
    InPlaceMemLoadCB s(t.data(), int(t.size()));
    EXPECT_TRUE(load_loc_table_from_stream(s, "English"));
  }
  stop = true;
  for (std::thread &t : workers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(lookups.load(), 0);
  for (int m = 0; m < 50; m++)
    EXPECT_LE(log.count("[LANG] error: no key 'missing/" + std::to_string(m) + "' in localization table"), 1u);
}
