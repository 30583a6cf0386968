// Message boxes and their answers (queued, answerer, driver, nobody) and the driver channel's
// commands.
#include "platform/app/alert.h"
#include "platform/app/appClock.h"
#include "platform/app/application.h"
#include "platform/app/driver.h"
#include "platform/app/event.h"
#include "platform/app/runLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
class AlertTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The variable is set to "0" before every test, so each box runs under the same setting
    // whatever the caller's environment holds.
    setenv("VELKRIN_APP_TERMINAL_BOXES", "0", 1);
    // Each test starts with no queued answers, no answerer, no observer, an empty event queue and
    // a reset run loop, so one test's leftovers cannot answer or disturb another's box.
    papp::alert_clear_answers();
    papp::alert_set_answerer(nullptr);
    papp::alert_set_observer(nullptr);
    papp::clear_events();
    papp::run_loop_reset();
  }
  // Undoes what a test may have set: the driver channel, the answerer and observer, the modal pump
  // hook and the manual clock.
  void TearDown() override
  {
    papp::driver_detach();
    papp::alert_set_answerer(nullptr);
    papp::alert_set_observer(nullptr);
    papp::set_modal_pump_hook(nullptr);
    papp::clock_set_manual(false);
  }

  // One application per test; the modal test asks it hasModalWindow() while a box is open and
  // again after it closes.
  papp::Application app;
};

// Runs a box with "Yes" as the first button and "No" as the second, and returns what runModal()
// gives, so callers compare it with the first-button, second-button or stop codes.
int yes_no(const char *answer)
{
  papp::Alert a;
  a.messageText = "Go on?";
  a.addButton("Yes");
  a.addButton("No");
  // A null answer queues nothing, which leaves the box to the test's answerer, the driver or
  // nobody.
  if (answer)
    papp::alert_queue_answer(answer);
  return a.runModal();
}

TEST_F(AlertTest, QueuedAnswersByNumberTitleAndKey)
{
  // The answer is matched by number, by button title or by key: "1" and "2" pick buttons, "0" and
  // "7" lie outside the two buttons and stop the box, "return" gives the first button, and
  // "escape" or an unknown title such as "Maybe" stop it.
  struct Case
  {
    const char *answer;
    int code;
  } cases[] = {
    {"1", papp::AlertFirstButtonReturn},
    {"2", papp::AlertSecondButtonReturn},
    {"0", papp::ModalResponseStop},
    {"7", papp::ModalResponseStop},
    {"No", papp::AlertSecondButtonReturn},
    {"return", papp::AlertFirstButtonReturn},
    {"escape", papp::ModalResponseStop},
    {"Maybe", papp::ModalResponseStop},
  };
  for (const Case &c : cases)
    EXPECT_EQ(yes_no(c.answer), c.code) << c.answer;
}

TEST_F(AlertTest, NobodyToAnswerClosesTheBoxAtOnce)
{
  // No queued answer, no answerer and no driver: the box gives ModalResponseStop without waiting.
  EXPECT_EQ(yes_no(nullptr), papp::ModalResponseStop);
}

TEST_F(AlertTest, ModalWhileOpenPumpHookRunsAndKeyWindowComesBack)
{
  papp::Window main(papp::Rect{0, 0, 100, 100}, papp::WindowTitled);
  main.makeKeyAndOrderFront();
  int pumps = 0;
  papp::set_modal_pump_hook([&] { ++pumps; });
  std::vector<papp::AlertInfo> seen;
  papp::alert_set_observer([&](const papp::AlertInfo &i) { seen.push_back(i); });
  bool modalInside = false;
  int asked = 0;
  // The answerer gives -1 on its first two calls and 2 on the third; the test expects -1 to mean
  // no answer yet, so the box keeps pumping (at least three pumps), and 2 maps to
  // AlertSecondButtonReturn.
  papp::alert_set_answerer([&](const papp::AlertInfo &) {
    modalInside = app.hasModalWindow();
    return ++asked < 3 ? -1 : 2;
  });
  papp::Alert a;
  a.alertStyle = papp::AlertStyle::Critical;
  a.messageText = "m";
  a.informativeText = "i";
  a.addButton("OK");
  a.addButton("Cancel");
  EXPECT_EQ(a.runModal(), papp::AlertSecondButtonReturn);
  EXPECT_TRUE(modalInside);
  EXPECT_FALSE(app.hasModalWindow());
  EXPECT_GE(pumps, 3);
  // The observer sees the box once, with its style and its buttons in the order they were added.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].style, papp::AlertStyle::Critical);
  EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(papp::Window::keyWindow(), &main);
}

TEST_F(AlertTest, TimersWaitWhileABoxIsOpenPerformsDoNot)
{
  // The timer falls due at 1 s, and the manual clock is advanced by 1000 ms before the box opens,
  // so it is already due while the box waits.
  papp::clock_set_manual(true);
  int ticks = 0, performs = 0;
  papp::schedule_timer(1, true, [&] { ++ticks; });
  papp::clock_advance_ms(1000);
  int passes = 0;
  // The first call queues a perform, and the answer comes on the third call; the perform must run
  // inside the box while the due timer waits until run_loop_run_due() after the box has closed.
  papp::alert_set_answerer([&](const papp::AlertInfo &) {
    if (passes++ == 0)
      papp::perform_on_main_thread([&] { ++performs; });
    return passes < 3 ? -1 : 1;
  });
  yes_no(nullptr);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(performs, 1);
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 1);
}

TEST_F(AlertTest, AnswerQueuedByAnotherThreadWhileTheBoxWaits)
{
  // The answerer never answers, so only the other thread's queued "Yes" can end the box; the
  // observer's flag keeps that thread from queueing before the box is shown.
  papp::alert_set_answerer([](const papp::AlertInfo &) { return -1; });
  std::atomic<bool> shown{false};
  papp::alert_set_observer([&](const papp::AlertInfo &) { shown = true; });
  std::thread answering([&] {
    while (!shown.load())
      std::this_thread::yield();
    papp::alert_queue_answer("Yes");
  });
  EXPECT_EQ(yes_no(nullptr), papp::AlertFirstButtonReturn);
  answering.join();
}

// One end of a socket pair plays the driver.
class DriverTest : public AlertTest
{
protected:
  void SetUp() override
  {
    AlertTest::SetUp();
    // fds[0] goes to the application as its driver channel and fds[1] stays with the test, which
    // writes commands to it and reads the application's reports from it.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    papp::driver_attach_fd(fds[0]);
    peer = fds[1];
  }
  void TearDown() override
  {
    close(peer);
    AlertTest::TearDown();
  }
  void say(const std::string &line)
  {
    // Each command is one newline-ended line, and the write must send all of it at once.
    std::string l = line + "\n";
    ASSERT_EQ(write(peer, l.data(), l.size()), ssize_t(l.size()));
  }
  // The next line from the application (bounded wait).
  std::string hear()
  {
    // Reads a byte at a time up to the newline, each byte waiting at most 20 s; a timeout, an
    // error or the end of the stream gives "<nothing>", so a failing test ends instead of hanging.
    std::string line;
    char c;
    for (;;)
    {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0 || read(peer, &c, 1) != 1)
        return "<nothing>";
      if (c == '\n')
        return line;
      line += c;
    }
  }
  int peer = -1;
};

TEST_F(DriverTest, KeyCommandsBecomeEvents)
{
  // The four valid lines become four events in order: KeyDown 12 with Command and "q",
  // FlagsChanged with 20002 read as 0x20002, KeyUp, and "a\\nb" with its escape turned into a real
  // newline; the bogus line adds no event.
  say("key 12 cmd q");
  say("flags 56 20002");
  say("keyup 12 -");
  say("key 36 - a\\nb");
  say("bogus line");
  say("ping 1");
  // Applied between passes: poll until the pong shows everything ran.
  while (papp::driver_poll() == 0)
    papp::run_loop_wait(1000);
  // The pong carries the ping's token, which shows the lines sent before it have been handled.
  EXPECT_EQ(hear(), "pong 1");
  auto e = papp::take_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, papp::EventType::KeyDown);
  EXPECT_EQ(e->keyCode, 12);
  EXPECT_EQ(e->modifierFlags, papp::ModCommand);
  EXPECT_EQ(e->characters, "q");
  e = papp::take_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, papp::EventType::FlagsChanged);
  EXPECT_EQ(e->modifierFlags, 0x20002u);
  e = papp::take_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, papp::EventType::KeyUp);
  e = papp::take_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->characters, "a\nb");
  EXPECT_FALSE(papp::take_event());
}

TEST_F(DriverTest, BoxIsReportedAndWaitsForTheDriversAnswer)
{
  std::thread driver([&] {
    std::string box = hear();
    // The report gives the style, the buttons joined by '|' and the message; the default style of
    // yes_no's box is reported as warning, and answering by title "No" gives the second button.
    EXPECT_EQ(box, "box warning Yes|No Go on? | ");
    say("answer No");
  });
  EXPECT_EQ(yes_no(nullptr), papp::AlertSecondButtonReturn);
  driver.join();
}

TEST_F(DriverTest, ClockAndCloseCommands)
{
  papp::Window w(papp::Rect{0, 0, 10, 10}, papp::WindowTitled | papp::WindowClosable);
  w.makeKeyAndOrderFront();
  int ticks = 0;
  // The ping after "clock manual" makes sure the clock is manual before the 3 s timer is
  // scheduled, so "advance 3000" makes that timer exactly due.
  say("clock manual");
  say("ping a");
  while (papp::driver_poll() == 0)
    papp::run_loop_wait(1000);
  EXPECT_EQ(hear(), "pong a");
  papp::schedule_timer(3, true, [&] { ++ticks; });
  say("advance 3000");
  // "close" hides the closable window w, which has no delegate to refuse.
  say("close");
  say("ping b");
  while (papp::driver_poll() == 0)
    papp::run_loop_wait(1000);
  EXPECT_EQ(hear(), "pong b");
  papp::run_loop_run_due();
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(w.isVisible());
}

TEST_F(DriverTest, DriverGoingAwayClosesTheChannel)
{
  // Closing the test's end gives the application end of stream, and a single driver_poll() is
  // enough for it to drop the channel.
  close(peer);
  peer = -1;
  papp::driver_poll();
  EXPECT_FALSE(papp::driver_connected());
  peer = dup(2);  // something for TearDown to close
}
}  // namespace
