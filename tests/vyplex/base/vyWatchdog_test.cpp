#include "vyplex/base/vyWatchdog.h"
#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vySleep.h"

#include "logCapture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
void stderr_sink(const char *text)
{
  fputs(text, stderr);
  fflush(stderr);
}

void exit_handler() { fputs("exit handler ran\n", stderr); }
void hang_hook(VyWatchdog *wd) { fprintf(stderr, "hang hook ran with count %u\n", wd->secondsSincePing.load()); }

void run_hung_watchdog(bool withExitHandler)
{
  vy_log_set_sink(&stderr_sink);
  vy_log_sink_newline = true;
  auto *wd = new VyWatchdog(0);
  wd->hangHook = &hang_hook;
  if (withExitHandler)
    wd->exitHandler = &exit_handler;
  wd->start();
  for (;;)
    vy_sleep_ms(100); // hung: never pings
}
} // namespace

class VyWatchdogDeathTest : public ::testing::Test
{
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(VyWatchdogDeathTest, EndsAHungProcessWithStatus100)
{
  EXPECT_EXIT(run_hung_watchdog(false), ::testing::ExitedWithCode(100),
              "Watchdog hasn't been pinged for 1 seconds\n(.|\n)*hang hook ran with count 1");
}

TEST_F(VyWatchdogDeathTest, ExitHandlerRunsAfterProcessTerminated)
{
  EXPECT_EXIT(run_hung_watchdog(true), ::testing::ExitedWithCode(100),
              "Watchdog hasn't been pinged for 1 seconds\n(.|\n)*Process terminated\n(.|\n)*exit handler ran");
}

TEST(VyWatchdog, PingsAndPausedCountingKeepTheProcessAlive)
{
  LogCapture cap;
  int64_t t0 = 0;
  {
    // A limit well above the ping interval: a busy machine that holds this thread up
    // for a second or two must not make the watchdog end the test process.
    VyWatchdog wd(4);
    EXPECT_EQ(wd.limitSeconds.load(), 4u);
    EXPECT_TRUE(wd.counting.load());
    ASSERT_TRUE(wd.start());
    // Pinged more often than the limit: never ends the process. The count grows by one
    // per 1000 ms tick (one more for a tick counted just after the ping before).
    int64_t pinged = vy_monotonic_ms();
    for (int i = 0; i < 3; ++i)
    {
      vy_sleep_ms(400);
      const uint32_t count = wd.secondsSincePing.load();
      EXPECT_LE(int64_t(count), (vy_monotonic_ms() - pinged) / 1000 + 2);
      pinged = vy_monotonic_ms();
      wd.secondsSincePing = 0;
    }
    // Counting switched off: the count stands still. Switched off right after a tick was
    // counted, so that no count of the watchdog thread is under way.
    const int64_t tickWait = vy_monotonic_ms();
    while (wd.secondsSincePing.load() == 0 && vy_monotonic_ms() - tickWait < 5000)
      vy_sleep_ms(1);
    wd.counting = false;
    uint32_t held = wd.secondsSincePing.load();
    vy_sleep_ms(1300);
    EXPECT_EQ(wd.secondsSincePing.load(), held);
    wd.secondsSincePing = 0;
    wd.counting = true;
    t0 = vy_monotonic_ms();
  } // the destructor returns within about a tick, without any message
  EXPECT_LT(vy_monotonic_ms() - t0, 5000);
  for (const std::string &line : cap.lines())
    EXPECT_EQ(line.find("Watchdog hasn't"), std::string::npos) << line;
  EXPECT_FALSE(cap.contains("Thread \"Watchdog thread\" seems running at moment of its destruction"));
}
