/*
 * Tests VydHttpSeeds, the pool of HTTP seed base URLs handed out to downloads by weight. Weight -1
 * seeds come first, then positive weights from lowest up. Weight 0 seeds are highband and are
 * returned only by takeHighband. A take joins base, project and version into one URL and marks the
 * seed in use. It stays in use until release, demote or releaseOwner frees it, and each of these
 * matches the seed by URL prefix. The last test drives every operation from several threads and
 * checks that nothing stays in use.
 */
#include "vyplex/base/logCapture.h"
#include "vyplex/downloader/vydHttpSeeds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

TEST(VydHttpSeeds, AddingSetsSchemeAndReweightsInPlace)
{
  VydHttpSeeds seeds;
  seeds.add("cdn.example/files", 3);
  seeds.add("https://a.example", 2);
  seeds.add("ftp://b.example", 2);
  seeds.add("", 5); // ignored
  EXPECT_EQ(seeds.urls(), (std::vector<std::string>{"http://cdn.example/files", "https://a.example", "ftp://b.example"}));
  EXPECT_EQ(seeds.highestWeight(), 3);
  // Adding a known URL again updates its weight in place rather than adding an entry.
  seeds.add("cdn.example/files", 1);
  EXPECT_EQ(seeds.urls().size(), 3u);
  EXPECT_EQ(seeds.weightOf(0), 1);

  // addWeighted turns 0 and -5 into weight 1, while addHighband gives weight 0.
  seeds.addWeighted("w0", 0);
  seeds.addWeighted("w-5", -5);
  seeds.addHighband("hb");
  EXPECT_EQ(seeds.weightOf(3), 1);
  EXPECT_EQ(seeds.weightOf(4), 1);
  EXPECT_EQ(seeds.weightOf(5), 0);
}

TEST(VydHttpSeeds, TakingOrderForcedThenOrdinaryHighbandOnRequest)
{
  VydHttpSeeds seeds;
  seeds.add("http://a", 2);
  // The trailing slash is not doubled when project and version are appended.
  seeds.add("http://b/", -1);
  seeds.add("http://c", 0);
  EXPECT_EQ(seeds.takeSeed("proj", "1.0"), "http://b/proj/1.0");
  EXPECT_EQ(seeds.takeSeed("proj", "1.0"), "http://a/proj/1.0");
  // Weight 0 seed c is never handed out by takeSeed, so the ordinary seeds run out here.
  EXPECT_EQ(seeds.takeSeed("proj", "1.0"), "");
  EXPECT_EQ(seeds.takeHighband("p", "v"), "http://c/p/v");
  EXPECT_EQ(seeds.takeHighband("p", "v"), "");
  EXPECT_TRUE(seeds.isHighband("http://c/p/v"));
  EXPECT_FALSE(seeds.isHighband("http://a/p/v"));
  EXPECT_FALSE(seeds.isHighband("http://b/p/v"));
  // Release matches the full file URL to c's base by prefix and returns c's index, 2. That makes c
  // available to takeHighband again.
  EXPECT_EQ(seeds.release("http://c/p/v/file.bin"), 2);
  EXPECT_EQ(seeds.takeHighband("p", "v"), "http://c/p/v");
  EXPECT_EQ(seeds.release("http://nowhere/x"), -1);
}

TEST(VydHttpSeeds, FreeSeedsOfAClassAreEachHandedOutOnce)
{
  VydHttpSeeds seeds;
  seeds.add("http://x", 1);
  seeds.add("http://y", 1);
  // A set is used because the order among seeds of one weight is not fixed.
  std::set<std::string> got = {seeds.takeSeed("", ""), seeds.takeSeed("", "")};
  EXPECT_EQ(got, (std::set<std::string>{"http://x", "http://y"}));
  EXPECT_EQ(seeds.takeSeed("", ""), "");
  // -1 both for a class whose seeds are all taken and for a weight no seed has.
  EXPECT_EQ(seeds.pickFree(1), -1);
  EXPECT_EQ(seeds.pickFree(7), -1);
}

TEST(VydHttpSeeds, DemotionPushesASeedBehindTheOthers)
{
  VydHttpSeeds seeds;
  seeds.add("http://slow", 1);
  seeds.add("http://other", 3);
  seeds.add("http://forced", -1);
  seeds.add("http://hb", 0);
  ASSERT_EQ(seeds.takeOfWeight(1, "p", "v"), "http://slow/p/v");
  // Demoting a taken seed also frees it.
  seeds.demote("http://slow/p/v/some/file");
  EXPECT_EQ(seeds.weightOf(0), 4);
  EXPECT_FALSE(seeds.inUse(0));
  seeds.demote("http://slow/p/v");
  // The weight goes from 1 to 4 to 7, rising by 3 each time, which is the highest weight added.
  EXPECT_EQ(seeds.weightOf(0), 7);
  // The emptied class 1 is passed over; order is now forced, other, slow.
  EXPECT_EQ(seeds.takeSeed("p", "v"), "http://forced/p/v");
  EXPECT_EQ(seeds.takeSeed("p", "v"), "http://other/p/v");
  EXPECT_EQ(seeds.takeSeed("p", "v"), "http://slow/p/v");

  LogCapture log;
  // A highband seed cannot be demoted: its weight stays 0 and an error is logged.
  seeds.demote("http://hb/x");
  EXPECT_EQ(seeds.weightOf(3), 0);
  EXPECT_TRUE(log.contains("Error: try to reall highband seed http://hb/x"));
  seeds.demote("http://unknown");
  EXPECT_TRUE(log.contains("Unknown HTTP seed http://unknown"));
  seeds.setWeight(1, 9);
  EXPECT_EQ(seeds.weightOf(1), 9);
  EXPECT_EQ(seeds.highestWeight(), 3); // moving never raises the highest weight
}

TEST(VydHttpSeeds, ForcedSeedStaysForcedWhenNothingIsHeavier)
{
  VydHttpSeeds seeds;
  seeds.add("http://forced", -1);
  seeds.demote("http://forced");
  EXPECT_EQ(seeds.weightOf(0), -1);
}

TEST(VydHttpSeeds, RemovingATorrentReleasesItsSeeds)
{
  VydHttpSeeds seeds;
  seeds.add("http://a", 1);
  seeds.add("http://b", 1);
  seeds.add("http://h", 0);
  int torrentA = 0, torrentB = 0;
  std::string first = seeds.takeSeed("p", "v", &torrentA);
  std::string second = seeds.takeSeed("p", "v", &torrentB);
  // The highband seed is also registered under A, so releaseOwner frees it along with A's ordinary
  // seed.
  EXPECT_EQ(seeds.takeHighband("p", "v", &torrentA), "http://h/p/v");
  // Both weight 1 seeds are held, so B gets nothing.
  EXPECT_EQ(seeds.takeSeed("p", "v", &torrentB), "");
  seeds.releaseOwner(&torrentA);
  EXPECT_FALSE(seeds.inUse(2));
  EXPECT_EQ(seeds.takeSeed("p", "v", &torrentB), first); // A's seed is free again
  EXPECT_EQ(seeds.takeSeed("p", "v", &torrentB), "");
}

TEST(VydHttpSeeds, StaysConsistentUnderConcurrentUse)
{
  // Adders, takers, releasers and demoters at once, as the launcher, download threads
  // and the session's network thread use it. Every taken seed is released again, so at
  // the end nothing may be in use and every seed is in exactly one class.
  VydHttpSeeds seeds;
  for (int i = 0; i < 8; ++i)
    seeds.add("http://seed" + std::to_string(i), 1 + i % 3);
  seeds.addHighband("http://highband");
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go)
      std::this_thread::yield();
    for (int i = 0; i < 300; ++i)
      seeds.add("http://late" + std::to_string(i % 20), 1 + i % 5);
  });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      while (!go)
        std::this_thread::yield();
      for (int i = 0; i < 400; ++i)
      {
        // t is captured by copy, so &t points into each thread's own lambda and acts as a distinct
        // owner per thread.
        std::string url = (i % 7 == 0) ? seeds.takeHighband("p", "v", &t) : seeds.takeSeed("p", "v", &t);
        if (url.empty())
          continue;
        seeds.isHighband(url);
        if (i % 5 == 0 && !seeds.isHighband(url))
          seeds.demote(url);
        else
          seeds.release(url);
      }
      // Every taken seed was already released or demoted, so this only exercises releaseOwner
      // alongside the other threads.
      seeds.releaseOwner(&t);
    });
  go = true;
  for (auto &th : threads)
    th.join();
  const auto urls = seeds.urls();
  EXPECT_EQ(urls.size(), 29u);
  for (uint32_t i = 0; i < urls.size(); ++i)
  {
    EXPECT_FALSE(seeds.inUse(i)) << urls[i];
    EXPECT_NE(seeds.weightOf(i), INT32_MIN) << urls[i];
  }
}
