#include "vyplex/base/vyTimer.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vySleep.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>

namespace
{
// Counts the threads of this process with the given posix name.
int threads_named(const std::string &name)
{
  int found = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return -1;
  while (dirent *e = readdir(dir))
  {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name)
      ++found;
  }
  closedir(dir);
  return found;
}

// CPU time (in clock ticks) used so far by the first thread with the given posix name.
int64_t cpu_ticks_of(const std::string &name)
{
  DIR *dir = opendir("/proc/self/task");
  int64_t ticks = -1;
  while (dir && ticks < 0)
  {
    dirent *e = readdir(dir);
    if (!e)
      break;
    if (e->d_name[0] == '.')
      continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line != name)
      continue;
    std::ifstream stat(base + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After "(comm) ": state, then 10 fields, then utime and stime.
    const std::string rest = all.substr(all.rfind(')') + 2);
    char state = 0;
    long skipped[10] = {};
    long utime = 0, stime = 0;
    if (sscanf(rest.c_str(), "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &skipped[0], &skipped[1],
               &skipped[2], &skipped[3], &skipped[4], &skipped[5], &skipped[6], &skipped[7], &skipped[8], &skipped[9],
               &utime, &stime) == 13)
      ticks = utime + stime;
  }
  if (dir)
    closedir(dir);
  return ticks;
}
} // namespace

TEST(VyTimer, FiresAtItsPeriodAndCheckFiredCollapsesExpiries)
{
  VyTimer timer;
  EXPECT_FALSE(timer.checkFired());
  int64_t t0 = vy_monotonic_ms();
  ASSERT_TRUE(timer.start(50));
  EXPECT_TRUE(timer.wait(uint32_t(-1)));
  int64_t first = vy_monotonic_ms() - t0;
  EXPECT_GE(first, 45);
  EXPECT_LT(first, 5000); // only tells an expiry from none; a busy machine may wake us late

  // Several expiries between two polls give one true. Each wait sees a new expiry; the
  // timer is stopped before the polls, so that no expiry can fall between them.
  timer.checkFired();
  EXPECT_TRUE(timer.wait(uint32_t(-1)));
  EXPECT_TRUE(timer.wait(uint32_t(-1)));
  timer.stop();
  EXPECT_TRUE(timer.checkFired());
  EXPECT_FALSE(timer.checkFired());

  // Ten periods take at least ten intervals (less the waits' own lateness), and not the
  // hundreds of milliseconds each that a wrong period would give.
  ASSERT_TRUE(timer.start(50));
  ASSERT_TRUE(timer.wait(uint32_t(-1)));
  t0 = vy_monotonic_ms();
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(timer.wait(uint32_t(-1)));
  int64_t ten = vy_monotonic_ms() - t0;
  EXPECT_GE(ten, 440);
  EXPECT_LT(ten, 5000);
  timer.stop();
}

TEST(VyTimer, PollingSeesAboutOneExpiryPerPeriod)
{
  VyTimer timer;
  int64_t t0 = vy_monotonic_ms();
  timer.start(100);
  int fired = 0;
  for (int i = 0; i < 20; ++i) // at least 1 s of 50 ms polls
  {
    vy_sleep_ms(50);
    if (timer.checkFired())
      ++fired;
  }
  // A loaded machine stretches the polls; never more than one expiry per elapsed period.
  int64_t periods = (vy_monotonic_ms() - t0) / 100;
  EXPECT_GE(fired, 5);
  EXPECT_LE(fired, periods + 1);
}

TEST(VyTimer, ShortWaitTimesOutBeforeTheNextExpiry)
{
  VyTimer timer;
  timer.start(60000); // no expiry within the test, however slowly it runs
  int64_t t0 = vy_monotonic_ms();
  EXPECT_FALSE(timer.wait(10));
  int64_t waited = vy_monotonic_ms() - t0;
  EXPECT_GE(waited, 9);
  EXPECT_LT(waited, 5000);
  EXPECT_FALSE(timer.wait(0));
}

TEST(VyTimer, StopBeforeTakeUpNeverFiresAndRescheduleNeedsAnActiveTimer)
{
  VyTimer timer;
  EXPECT_FALSE(timer.reschedule());
  int64_t t0 = vy_monotonic_ms();
  timer.start(10);
  timer.stop();
  // The first expiry comes an interval after the loop took the timer up: none can have
  // come unless this thread was held up that long between start and stop.
  const bool stoppedInTime = vy_monotonic_ms() - t0 < 10;
  EXPECT_FALSE(timer.reschedule());
  EXPECT_FALSE(timer.wait(80));
  if (stoppedInTime)
  {
    EXPECT_FALSE(timer.checkFired());
  }
}

TEST(VyTimer, RestartOfAnActiveTimerKeepsItsPeriodUntilStopped)
{
  VyTimer timer;
  int64_t t0 = vy_monotonic_ms();
  timer.start(300);
  ASSERT_TRUE(timer.wait(uint32_t(-1))); // an expiry at least 300 ms after t0
  timer.start(20);                       // still active: keeps 300 ms and its phase
  ASSERT_TRUE(timer.wait(uint32_t(-1))); // so the next one is at least 300 ms later
  EXPECT_GE(vy_monotonic_ms() - t0, 599);
  timer.stop();

  // A stopped timer takes the new period: ten expiries of 20 ms come long before the
  // 3 s that the old period would take.
  timer.start(20);
  t0 = vy_monotonic_ms();
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(timer.wait(uint32_t(-1)));
  EXPECT_LT(vy_monotonic_ms() - t0, 3000);
}

TEST(VyTimer, RescheduleMovesTheNextExpiry)
{
  VyTimer timer;
  timer.start(200);
  ASSERT_TRUE(timer.wait(uint32_t(-1)));
  vy_sleep_ms(150);
  int64_t t0 = vy_monotonic_ms();
  EXPECT_TRUE(timer.reschedule());
  EXPECT_TRUE(timer.wait(uint32_t(-1)));
  EXPECT_GE(vy_monotonic_ms() - t0, 150); // not the 50 ms left of the old period
}

TEST(VyTimer, ManyTimersShareOneIdleLoopThread)
{
  VyTimer timers[4];
  for (int i = 0; i < 4; ++i)
    timers[i].start(20 + 10 * i);
  for (VyTimer &t : timers)
    EXPECT_TRUE(t.wait(uint32_t(-1)));
  EXPECT_EQ(threads_named("Mac OS timer lo"), 1);

  // The loop sleeps between expiries: over 300 ms of timers at 1 s it uses next to no CPU.
  for (VyTimer &t : timers)
  {
    t.stop();
    t.start(1000);
  }
  int64_t before = cpu_ticks_of("Mac OS timer lo");
  vy_sleep_ms(300);
  int64_t after = cpu_ticks_of("Mac OS timer lo");
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 5); // clock ticks (1/100 s each)
}

TEST(VyTimer, FireWithoutTimerIsIgnored) { vy_timer_fire(nullptr, nullptr); }
