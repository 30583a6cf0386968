#include "platform/websocket/guardedCallback.h"

#include <gtest/gtest.h>

#include <stdexcept>

// A server thread gets the body's answer, or the fallback when the body throws; a body that
// answers nothing has what it throws dropped.
TEST(GuardedCallback, NothingThrownLeavesTheCallback)
{
  EXPECT_EQ(websocket::guarded([] { return 7; }, 500), 7);
  EXPECT_EQ(websocket::guarded([]() -> int { throw std::runtime_error("bad request"); }, 500), 500);
  EXPECT_EQ(websocket::guarded([]() -> int { throw 1; }, 0), 0);
  bool ran = false;
  EXPECT_NO_THROW(websocket::guarded([&] {
    ran = true;
    throw std::bad_alloc();
  }));
  EXPECT_TRUE(ran);
}
