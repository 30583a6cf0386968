#include "prog/engine2/startup/coreStartup.h"
#include "prog/engine2/osApiWrappers/threads.h"

#include <gtest/gtest.h>

#include <thread>
#include <xmmintrin.h>

namespace
{
TEST(CoreStartup, RandomSeedFormula)
{
  // Values of the mix worked out independently.
  EXPECT_EQ(make_random_seed(0, 0), 0xB042BB5Cu);
  EXPECT_EQ(make_random_seed(1700000000u, 12345u), 0x7EBC8DB9u);
  EXPECT_EQ(make_random_seed(0xFFFFFFFFu, 2u), 0x81E55042u); // the sum wraps
  // The same seconds and ticks always give the same seed; a second later gives another.
  EXPECT_EQ(make_random_seed(1700000000u, 777u), make_random_seed(1700000000u, 777u));
  EXPECT_NE(make_random_seed(1700000000u, 777u), make_random_seed(1700000001u, 777u));
}

TEST(CoreStartup, InitOrderSetsMainThreadSeedAndNoiseFloatMode)
{
  core_startup_init();
  EXPECT_TRUE(is_main_thread());
  bool other = true;
  std::thread([&] { other = is_main_thread(); }).join();
  EXPECT_FALSE(other);

  unsigned saved = _mm_getcsr();
  _mm_setcsr(saved & ~(0x8040u | 0x6000u));
  engine_random_seed = 0;
  init_random_seed();
  unsigned csr = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_NE(engine_random_seed, 0u);
  // The noise set-up leaves denormals flushed (FTZ, DAZ) with rounding to nearest.
  EXPECT_EQ(csr & 0x8040u, 0x8040u);
  EXPECT_EQ(csr & 0x6000u, 0u);
}
} // namespace
