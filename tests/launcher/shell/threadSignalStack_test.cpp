// Threads get a signal stack of their own as they start, whoever starts them, and give it back
// when they end, by returning or by pthread_exit.
#include "launcher/shell/threadSignalStack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace
{
struct Seen
{
  stack_t stack{};
};

// The calling thread's signal stack.
void look(Seen &seen) { sigaltstack(nullptr, &seen.stack); }

void *look_and_return(void *seen)
{
  look(*static_cast<Seen *>(seen));
  return nullptr;
}

void *look_and_exit(void *seen)
{
  look(*static_cast<Seen *>(seen));
  pthread_exit(nullptr);
}

bool mapped(const void *address)
{
  unsigned char resident = 0;
  return mincore(const_cast<void *>(address), 1, &resident) == 0;
}
} // namespace

TEST(ThreadSignalStack, EveryThreadHasItsOwnWhileItRuns)
{
  struct Case
  {
    const char *name;
    void (*run)(Seen &);
  };
  const Case cases[] = {
    {"std::thread", [](Seen &seen) { std::thread([&] { look(seen); }).join(); }},
    {"pthread_create, returning",
      [](Seen &seen) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, look_and_return, &seen), 0);
        pthread_join(t, nullptr);
      }},
    {"pthread_create, pthread_exit",
      [](Seen &seen) {
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, look_and_exit, &seen), 0);
        pthread_join(t, nullptr);
      }},
  };
  stack_t mine{};
  sigaltstack(nullptr, &mine);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    Seen seen;
    c.run(seen);
    ASSERT_NE(seen.stack.ss_sp, nullptr);
    EXPECT_EQ(seen.stack.ss_flags & SS_DISABLE, 0);
    EXPECT_EQ(seen.stack.ss_size, kThreadSignalStackSize);
    EXPECT_NE(seen.stack.ss_sp, mine.ss_sp);
    // Given back when the thread ended.
    EXPECT_FALSE(mapped(seen.stack.ss_sp));
  }
}
