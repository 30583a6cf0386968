/*
 * Exercises a bounded history of speed samples, each pairing a p2p rate with an http rate and read
 * newest first. Averages and maxima cover a window of the newest samples, where 0 or a window
 * larger than the count means the whole history.
 */
#include "vyplex/downloader/vydSpeedHistory.h"

#include <gtest/gtest.h>

using Sample = VydSpeedHistory::Sample;

TEST(VydSpeedHistory, AveragesTheNewestSamplesWithIntegerDivision)
{
  VydSpeedHistory h(60);
  EXPECT_EQ(h.average(0), (Sample{0, 0}));
  h.push(10, 20);
  h.push(20, 31);
  // (10+20)/2 is 15 and (20+31)/2 is 51/2, which gives 25 once the fraction is dropped.
  EXPECT_EQ(h.average(0), (Sample{15, 25}));
  EXPECT_EQ(h.average(1), (Sample{20, 31}));  // newest only
  EXPECT_EQ(h.average(99), (Sample{15, 25})); // window larger than the history
  // Large rates do not wrap the sum.
  VydSpeedHistory big(3);
  big.push(UINT64_MAX, 1);
  big.push(UINT64_MAX, 2);
  // Two UINT64_MAX rates average to UINT64_MAX, and (1+2)/2 gives 1.
  EXPECT_EQ(big.average(0), (Sample{UINT64_MAX, 1}));
}

TEST(VydSpeedHistory, CapacityBoundsTheHistoryDroppingTheOldest)
{
  struct Case
  {
    int32_t capacity;
    int pushes;
    uint64_t count;
    uint64_t oldestHttp; // http of the oldest sample kept
  };
  // A capacity of 0 or below still keeps one sample. With capacity 60, the 61st push drops sample
  // 1 and leaves 2 as the oldest.
  for (const Case &c : {Case{1, 5, 1, 5}, Case{60, 60, 60, 1}, Case{60, 61, 60, 2}, Case{0, 3, 1, 3}, Case{-4, 2, 1, 2}})
  {
    VydSpeedHistory h(c.capacity);
    for (int i = 1; i <= c.pushes; ++i)
      h.push(0, uint64_t(i));
    EXPECT_EQ(h.count(), c.count) << c.capacity << "/" << c.pushes;
    EXPECT_EQ(h.at(h.count() - 1).http, c.oldestHttp) << c.capacity << "/" << c.pushes;
    EXPECT_EQ(h.at(0).http, uint64_t(c.pushes)) << "newest first";
  }
}

TEST(VydSpeedHistory, MaximumSamplesPreferTheNewestAndIgnoreZeroes)
{
  VydSpeedHistory h(10);
  EXPECT_EQ(h.maxHttpSample(0), (Sample{0, 0}));
  h.push(100, 50);
  h.push(30, 200);
  EXPECT_EQ(h.maxHttpSample(0), (Sample{30, 200}));
  EXPECT_EQ(h.maxP2pSample(0), (Sample{100, 50}));
  EXPECT_EQ(h.maxP2pSample(1), (Sample{30, 200})); // the older (100, 50) is outside the window

  VydSpeedHistory ties(10);
  ties.push(7, 40);
  ties.push(8, 40);
  ties.push(7, 1);
  // (7,40) and (8,40) tie on http 40, and the later push wins.
  EXPECT_EQ(ties.maxHttpSample(0), (Sample{8, 40})); // newest of the tied http
  EXPECT_EQ(ties.maxP2pSample(0), (Sample{8, 40}));

  VydSpeedHistory httpOnly(10);
  httpOnly.push(0, 5);
  httpOnly.push(0, 9);
  EXPECT_EQ(httpOnly.maxP2pSample(0), (Sample{0, 0})); // no p2p above 0
  EXPECT_EQ(httpOnly.maxHttpSample(0), (Sample{0, 9}));
}
