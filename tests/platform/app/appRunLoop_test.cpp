// Run-loop timers on the manual clock, deferred performs from other threads, and the wait that
// returns when input arrives.
#include "platform/app/appClock.h"
#include "platform/app/event.h"
#include "platform/app/runLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Each test starts and ends with an empty run loop and no events, on the manual clock, so timers
// fire only when the test advances time.
class RunLoopTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    papp::run_loop_reset();
    papp::clear_events();
    papp::clock_set_manual(true);
  }
  void TearDown() override
  {
    papp::run_loop_reset();
    papp::clock_set_manual(false);
  }
};

TEST_F(RunLoopTest, ZeroSecondTimerFiresOnTheNextPassOnce)
{
  int fired = 0;
  // run_loop_run_due() returns how many callbacks it ran: 1 on the first pass, 0 on the next, and
  // the one-shot timer is gone afterwards.
  papp::schedule_timer(0, false, [&] { ++fired; });
  EXPECT_EQ(papp::run_loop_run_due(), 1);
  EXPECT_EQ(papp::run_loop_run_due(), 0);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(papp::active_timers(), 0u);
}

TEST_F(RunLoopTest, RepeatingTickFiresOncePerPeriodAndOnceWhenBehind)
{
  int ticks = 0;
  papp::TimerId id = papp::schedule_timer(3.0, true, [&] { ++ticks; });
  papp::clock_advance_ms(2999);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 0);
  papp::clock_advance_ms(1);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 1);
  // Three periods late: one tick, then the next one on the period grid.
  papp::clock_advance_ms(9500);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 2);
  papp::clock_advance_ms(499);  // now 12999: next due at 15000
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 2);
  papp::clock_advance_ms(2001);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 3);
  // After invalidate_timer the id stays invalid and the timer never fires again, even when a full
  // period passes.
  papp::invalidate_timer(id);
  papp::clock_advance_ms(3000);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(papp::timer_is_valid(id));
}

TEST_F(RunLoopTest, TimerMayInvalidateItselfAndOthers)
{
  int a = 0, b = 0;
  papp::TimerId second = 0;
  papp::TimerId first = 0;
  // Both timers fall due at 1000 ms; the first runs first and invalidates itself and the second
  // one, so the second never runs in that same pass and no timers are left.
  first = papp::schedule_timer(1, true, [&] {
    ++a;
    papp::invalidate_timer(first);
    papp::invalidate_timer(second);
  });
  second = papp::schedule_timer(1, true, [&] { ++b; });
  papp::clock_advance_ms(1000);
  papp::run_loop_run_due();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(papp::active_timers(), 0u);
}

TEST_F(RunLoopTest, PerformsFromOtherThreadsRunOnTheNextPassInOrder)
{
  std::vector<int> order;
  std::thread t([&] {
    for (int i = 0; i < 5; ++i)
      papp::perform_on_main_thread([&order, i] { order.push_back(i); });
  });
  t.join();
  // A perform that queues another: the new one waits for the next pass.
  papp::perform_on_main_thread([&] { papp::perform_on_main_thread([&] { order.push_back(99); }); });
  // Six callbacks run: the five from the thread in order, plus the outer nested one; the perform
  // it queues runs only on the following pass.
  EXPECT_EQ(papp::run_loop_run_due(), 6);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  papp::run_loop_run_due();
  EXPECT_EQ(order.back(), 99);
}

TEST_F(RunLoopTest, WaitReturnsWhenAnEventIsPostedFromAnotherThread)
{
  // The poster waits for the flag before posting, so the event may arrive while run_loop_wait() is
  // already blocked; the outer 20 s limit also covers waits that return without an event.
  std::atomic<bool> go{false};
  std::thread poster([&] {
    while (!go.load())
      std::this_thread::yield();
    papp::post_event(papp::Event{});
  });
  go = true;
  auto start = std::chrono::steady_clock::now();
  // Bounded: returns on the post, long before the limit.
  while (papp::pending_events() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    papp::run_loop_wait(20000);
  poster.join();
  EXPECT_EQ(papp::pending_events(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(papp::take_event().has_value());
  EXPECT_FALSE(papp::take_event().has_value());
}
}  // namespace
