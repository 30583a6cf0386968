/*
 * Tests a fixed-capacity ring of paired p2p and HTTP speed samples, whose statistics (average,
 * minimum and maximum for p2p, HTTP and their sum) cover the newest n samples, with n of zero
 * meaning the whole history. Averages divide by the window n even when fewer samples exist, while
 * minimum and maximum use only the samples present. Once full, each add overwrites the oldest
 * sample and the count stays at capacity; clear empties the ring.
 */
#include "launcher/script_api/speedHistory.h"

#include <gtest/gtest.h>

TEST(SpeedHistory, EmptyHistoryGivesZeroForEveryStatistic)
{
  SpeedHistory h;
  for (uint32_t n : {0u, 1u, 60u})
  {
    EXPECT_EQ(h.avgP2p(n), 0u);
    EXPECT_EQ(h.minHttp(n), 0u);
    EXPECT_EQ(h.maxHttp(n), 0u);
    EXPECT_EQ(h.maxTotal(n), 0u);
  }
  h.add(5, 6);
  h.clear();
  EXPECT_EQ(h.count(), 0u);
  EXPECT_EQ(h.maxP2p(0), 0u);
}

TEST(SpeedHistory, AverageDividesByTheWindowEvenWhenSamplesAreMissing)
{
  SpeedHistory h;
  for (int i = 0; i < 30; ++i)
    h.add(600, 7);
  // 30 samples of 600 over a window of 60: 18000 / 60 = 300.
  EXPECT_EQ(h.avgP2p(60), 300u);
  EXPECT_EQ(h.avgP2p(0), 600u);
  EXPECT_EQ(h.avgHttp(0), 7u);
  // 7 * 30 / 60 = 3.5, truncated.
  EXPECT_EQ(h.avgHttp(60), 3u);
  EXPECT_EQ(h.avgTotal(0), 607u);
}

TEST(SpeedHistory, WindowCoversTheNewestSamples)
{
  SpeedHistory h;
  // p2p 1..10 (10 newest), http 100 - p2p.
  for (uint64_t i = 1; i <= 10; ++i)
    h.add(i, 100 - i);
  EXPECT_EQ(h.maxP2p(1), 10u);
  EXPECT_EQ(h.minP2p(1), 10u);
  EXPECT_EQ(h.minP2p(3), 8u);
  EXPECT_EQ(h.maxHttp(3), 92u);
  EXPECT_EQ(h.minP2p(0), 1u);
  EXPECT_EQ(h.maxHttp(0), 99u);
  EXPECT_EQ(h.avgP2p(4), (10u + 9 + 8 + 7) / 4);
  // Uneven sum: (10 + 9 + 8) / 3 = 9, (10 + 9) / 2 = 9 (9.5 truncated).
  EXPECT_EQ(h.avgP2p(2), 9u);
  EXPECT_EQ(h.minTotal(0), 100u);
  // Each sample's total is i + (100 - i), so every total is 100.
  EXPECT_EQ(h.maxTotal(5), 100u);
  // A window larger than the history: min and max over what exists.
  EXPECT_EQ(h.minP2p(1000), 1u);
  EXPECT_EQ(h.maxP2p(1000), 10u);
}

TEST(SpeedHistory, FullRingDropsTheOldestAndKeepsItsCount)
{
  SpeedHistory h;
  const uint32_t cap = SpeedHistory::kCapacity;
  EXPECT_EQ(cap, 43200u);
  // The oldest sample is the one maximum; once it is dropped the maximum is the next one.
  h.add(1000000, 0);
  for (uint32_t i = 1; i < cap; ++i)
    h.add(i % 7, 1);
  EXPECT_EQ(h.count(), cap);
  EXPECT_EQ(h.maxP2p(0), 1000000u);
  // This add overwrites the 1000000 sample; the rest are i % 7 values plus this 3, so the maximum
  // drops to 6.
  h.add(3, 1);
  EXPECT_EQ(h.count(), cap);
  EXPECT_EQ(h.maxP2p(0), 6u);
  EXPECT_EQ(h.avgHttp(0), 1u);
  EXPECT_EQ(h.maxP2p(1), 3u);
  // Wrapping many times keeps the newest-first order.
  for (uint32_t i = 0; i < 3 * cap + 5; ++i)
    h.add(i, 0);
  EXPECT_EQ(h.maxP2p(1), uint64_t(3 * cap + 4));
  // After 3 * cap + 5 adds of i, the ring holds the last cap values, from 3 * cap + 5 - cap up to
  // 3 * cap + 4.
  EXPECT_EQ(h.minP2p(0), uint64_t(3 * cap + 5 - cap));
  EXPECT_EQ(h.minP2p(2), uint64_t(3 * cap + 3));
}

TEST(SpeedHistory, ClearStartsAFreshDownload)
{
  SpeedHistory h;
  for (int i = 0; i < 100; ++i)
    h.add(50, 50);
  h.clear();
  h.add(8, 2);
  EXPECT_EQ(h.count(), 1u);
  EXPECT_EQ(h.avgP2p(0), 8u);
  EXPECT_EQ(h.minHttp(0), 2u);
  // One sample over a window of 2: 8 / 2 = 4, because the average divides by the window, not by
  // the count.
  EXPECT_EQ(h.avgP2p(2), 4u);
}
