/*
 * Checks the auto-reset event wrapper. A set leaves one pending signal that the next wait
 * consumes, and repeated sets do not stack. Waits without a signal return OS_ERR_TIMED_OUT, either
 * at once or after their timeout, and null events are refused with -1. A set from another thread
 * releases a waiter, whether it came before or during the wait.
 */
#include "prog/engine2/osApiWrappers/osEvent.h"
#include "prog/engine2/osApiWrappers/osErrorCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
TEST(OsEvent, AutoResetAndNoWait)
{
  OsEvent e;
  os_event_create(&e, "test");
  EXPECT_EQ(os_event_wait(&e, OS_EVENT_NO_WAIT), OS_ERR_TIMED_OUT);
  EXPECT_EQ(os_event_set(&e), 0);
  EXPECT_EQ(os_event_set(&e), 0); // already signalled: no change
  EXPECT_EQ(os_event_wait(&e, OS_EVENT_NO_WAIT), 0);
  EXPECT_EQ(os_event_wait(&e, OS_EVENT_NO_WAIT), OS_ERR_TIMED_OUT); // reset by the first wait
  EXPECT_EQ(os_event_destroy(&e), 0);
}

TEST(OsEvent, NullEvents)
{
  EXPECT_EQ(os_event_set(nullptr), -1);
  EXPECT_EQ(os_event_wait(nullptr, 0), -1);
  EXPECT_EQ(os_event_destroy(nullptr), -1);
}

TEST(OsEvent, TimedWaitRunsOutAfterTheTimeout)
{
  OsEvent e;
  os_event_create(&e, "timed");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(os_event_wait(&e, 30), OS_ERR_TIMED_OUT);
  // One millisecond of slack allows for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
  os_event_destroy(&e);
}

TEST(OsEvent, SetWakesAWaiterOnce)
{
  OsEvent e;
  os_event_create(&e, "wake");
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (os_event_wait(&e, OS_EVENT_INFINITE) == 0)
      woken++;
  });
  os_event_set(&e);
  os_event_set(&e);
  waiter.join();
  // The single wait returns once, however many sets came before it.
  EXPECT_EQ(woken.load(), 1);
  // Both sets may have happened before the wait; either way at most one signal is left.
  int second = os_event_wait(&e, OS_EVENT_NO_WAIT);
  EXPECT_TRUE(second == 0 || second == OS_ERR_TIMED_OUT);
  EXPECT_EQ(os_event_wait(&e, OS_EVENT_NO_WAIT), OS_ERR_TIMED_OUT);
  os_event_destroy(&e);
}

TEST(OsEvent, WaitWithDeadlineReturnsWhenSet)
{
  OsEvent e;
  os_event_create(&e, "deadline");
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    os_event_set(&e);
  });
  // The deadline is far longer than the 5 ms delay, so success means the set woke the wait.
  EXPECT_EQ(os_event_wait(&e, 5000), 0);
  setter.join();
  os_event_destroy(&e);
}
} // namespace
