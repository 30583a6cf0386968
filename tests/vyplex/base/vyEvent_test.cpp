#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyMutex.h"
#include "vyplex/base/vySleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(VyMutex, IsRecursiveAndExcludesOtherThreads)
{
  VyMutex m;
  std::atomic<bool> acquired{false};
  m.lock();
  m.lock(); // the holder may lock again
  std::thread other([&] {
    VyMutexLock lock(m);
    acquired = true;
  });
  vy_sleep_ms(20);
  EXPECT_FALSE(acquired.load());
  m.unlock(); // still held once
  vy_sleep_ms(20);
  EXPECT_FALSE(acquired.load());
  m.unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

TEST(VyEvent, StartsClearAndStaysSetUntilReset)
{
  VyEvent e;
  EXPECT_FALSE(e.isSet());
  e.set();
  EXPECT_TRUE(e.isSet());
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(uint32_t(-1)));
  EXPECT_TRUE(e.isSet());
  e.reset();
  EXPECT_FALSE(e.isSet());
}

TEST(VyEvent, TimedWaitOnClearEventTimesOut)
{
  VyEvent e;
  // The upper bounds only tell a time-out from a wait without end: a loaded machine may
  // run this thread late.
  int64_t t0 = vy_monotonic_ms();
  EXPECT_FALSE(e.wait(0));
  EXPECT_LT(vy_monotonic_ms() - t0, 5000);

  e.set();
  e.reset();
  t0 = vy_monotonic_ms();
  EXPECT_FALSE(e.wait(10));
  int64_t waited = vy_monotonic_ms() - t0;
  EXPECT_GE(waited, 9);
  EXPECT_LT(waited, 5000);
}

TEST(VyEvent, WaitWithTopBitSetBlocksUntilSet)
{
  for (uint32_t timeout : {uint32_t(-1), 2147483648u})
  {
    VyEvent e;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      EXPECT_TRUE(e.wait(timeout));
      returned = true;
    });
    vy_sleep_ms(30);
    EXPECT_FALSE(returned.load());
    e.set();
    waiter.join();
    EXPECT_TRUE(returned.load());
  }
}

TEST(VyEvent, SetWakesEveryWaiter)
{
  VyEvent e;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.wait(5000))
        ++woken;
    });
  vy_sleep_ms(20);
  e.set();
  for (auto &t : waiters)
    t.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(VyEvent, TimedWaitReturnsTrueWhenSetMeanwhile)
{
  VyEvent e;
  std::thread setter([&] {
    vy_sleep_ms(20);
    e.set();
  });
  int64_t t0 = vy_monotonic_ms();
  EXPECT_TRUE(e.wait(5000));
  EXPECT_LT(vy_monotonic_ms() - t0, 4000);
  setter.join();
}

TEST(VyClock, DeadlineCarriesNanosecondsIntoSeconds)
{
  for (int i = 0; i < 50; ++i)
  {
    timespec d = vy_monotonic_deadline_ms(999);
    EXPECT_GE(d.tv_nsec, 0);
    EXPECT_LT(d.tv_nsec, 1000000000L);
  }
  // The deadline lies 1500 ms after the clock read inside the call, which is somewhere
  // between the two reads here (however far apart a busy machine puts them).
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  timespec d = vy_monotonic_deadline_ms(1500);
  clock_gettime(CLOCK_MONOTONIC, &after);
  auto ns_between = [](const timespec &from, const timespec &to) {
    return (int64_t(to.tv_sec) - from.tv_sec) * 1000000000 + (int64_t(to.tv_nsec) - from.tv_nsec);
  };
  EXPECT_GE(ns_between(before, d), 1500000000);
  EXPECT_LE(ns_between(after, d), 1500000000);
}

TEST(VyWaitAny, ReturnsLowestSetIndexOrMinusOne)
{
  VyEvent a, b, c;
  VyEvent *events[] = {&a, &b, &c};
  EXPECT_EQ(vy_wait_any(nullptr, 3, 0), -1);
  EXPECT_EQ(vy_wait_any(events, 0, 0), -1);
  EXPECT_EQ(vy_wait_any(events, -1, 0), -1);

  // A time-out of 0 makes one pass without the 50 ms poll sleep: twenty calls stay well
  // below the second that twenty sleeps would take, even on a busy machine.
  int64_t t0 = vy_monotonic_ms();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(vy_wait_any(events, 3, 0), -1);
  EXPECT_LT(vy_monotonic_ms() - t0, 1000);

  c.set();
  a.set();
  EXPECT_EQ(vy_wait_any(events, 3, 0), 0);
  a.reset();
  EXPECT_EQ(vy_wait_any(events, 3, 0), 2);
}

TEST(VyWaitAny, WakesForAnEventSetLaterAndTimesOutInSeconds)
{
  VyEvent a, b;
  VyEvent *events[] = {&a, &b};
  std::thread setter([&] {
    vy_sleep_ms(60);
    b.set();
  });
  EXPECT_EQ(vy_wait_any(events, 2, uint32_t(-1)), 1);
  setter.join();

  VyEvent none;
  VyEvent *one[] = {&none};
  int64_t t0 = vy_monotonic_ms();
  EXPECT_EQ(vy_wait_any(one, 1, 1), -1);
  int64_t waited = vy_monotonic_ms() - t0;
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 10000); // seconds, not minutes; a loaded machine may stretch the polls
}

TEST(VySleep, SleepsAtLeastTheGivenTime)
{
  int64_t t0 = vy_monotonic_ns();
  vy_sleep_ms(0);
  EXPECT_GE(vy_monotonic_ns() - t0, 30000);
  t0 = vy_monotonic_ns();
  vy_sleep_ms(15);
  EXPECT_GE(vy_monotonic_ns() - t0, 15000000);
}
