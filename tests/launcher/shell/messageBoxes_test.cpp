// Message boxes: the engine box's button sets and results, boxes raised off the main thread
// (shown while the main thread pumps, or while another box waits), the scripts' boxes and the
// watchdog, and the fatal-error box.
#include "launcher/shell/cocoaApplication.h"
#include "launcher/shell/engineFrontEnd.h"
#include "launcher/shell/messageBoxes.h"
#include "launcher/shell/shellState.h"
#include "platform/app/alert.h"
#include "platform/app/application.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "tests/launcher/shell/shellTestSupport.h"
#include "vyplex/base/vyWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Each test gets a fresh Application and log capture, and the alert observer appends every box
// raised, from any thread, to `seen`.
class MessageBoxTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // This is recorded first so that boxes raised by the test body count as the main thread's,
    // while boxes raised by workers go through the pump.
    record_main_thread();
    setenv("VELKRIN_APP_TERMINAL_BOXES", "0", 1);
    // Answers or an answerer left over from an earlier test would otherwise answer this test's
    // first box.
    papp::alert_clear_answers();
    papp::alert_set_answerer(nullptr);
    papp::alert_set_observer([this](const papp::AlertInfo &i) { seen.push_back(i); });
  }
  void TearDown() override
  {
    papp::alert_set_observer(nullptr);
    papp::alert_set_answerer(nullptr);
    // shell_state is shared between tests, and the fatal-error test sets this flag.
    shell_state().fatalError = false;
  }
  // Runs the main thread's pump until `done` (bounded); false when it never came, after which
  // the queued work is run directly so that the waiting worker can be joined.
  bool pump_until(const std::atomic<bool> &done)
  {
    // The loop is bounded at 30 seconds, so a box that never reaches the pump fails the test
    // instead of hanging it.
    auto start = std::chrono::steady_clock::now();
    while (!done.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    {
      pump_main_thread_work();
      std::this_thread::yield();
    }
    bool reached = done.load();
    // The worker is still blocked on its box here; running the queued work lets its call return,
    // so the caller's join() cannot hang.
    if (!reached)
      perform_delayed_actions();
    return reached;
  }
  papp::Application app;
  std::vector<papp::AlertInfo> seen;
  shelltest::LogCapture log;
};

// Each case queues one answer, raises one box, and checks both the result and the buttons; an
// answer may be a number, a button title or a key name such as "escape" or "return".
TEST_F(MessageBoxTest, ButtonSetsAndResults)
{
  using V = std::vector<std::string>;
  struct
  {
    int flags;
    const char *answer;
    V buttons;
    int result;
  } cases[] = {
    {0, "1", V{"OK"}, 1},
    {1, "2", V{"OK", "Cancel"}, 2},
    {2, "1", V{"Yes", "No"}, 1},
    {3, "0", V{"Retry", "Cancel"}, 3},
    {0x104, "Ignore", V{"Abort", "Retry", "Ignore"}, 3},
    {0x104, "Abort", V{"Abort", "Retry", "Ignore"}, 1},
    {5, "d", V{"Yes", "No", "Cancel"}, 2},
    {5, "escape", V{"Yes", "No", "Cancel"}, 3},
    {6, "return", V{"Cancel", "Try", "Continue"}, 1},
    {7, "1", V{"OK"}, 1},
    {0x10F, "1", V{"OK"}, 1},
  };
  for (const auto &c : cases)
  {
    seen.clear();
    papp::alert_queue_answer(c.answer);
    // The expected result is set per case rather than taken from a button's position: flags 3
    // answered "0" gives 3, and 0x104 answered "Abort" gives 1.
    EXPECT_EQ(os_message_box("text", "caption", c.flags), c.result) << c.flags << " " << c.answer;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].buttons, c.buttons) << c.flags;
    EXPECT_EQ(seen[0].messageText, "caption");
    EXPECT_EQ(seen[0].informativeText, "text");
    EXPECT_EQ(seen[0].style, papp::AlertStyle::Critical);
  }
  // 0x104 is 260 in decimal, which is the form the log uses for flags.
  EXPECT_TRUE(log.has("os_message_box(text, caption, 260)"));
}

TEST_F(MessageBoxTest, MissingTextOrCaptionShowsNothing)
{
  // A null text or a null caption returns -1 before any box is built.
  EXPECT_EQ(os_message_box(nullptr, "c", 0), -1);
  EXPECT_EQ(os_message_box("t", nullptr, 0), -1);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(log.has("os_message_box no text or caption"));
}

TEST_F(MessageBoxTest, BoxOfAWorkerIsShownWhileTheMainThreadPumpsAndItsTextIsCut)
{
  std::string longText(5000, 'x');
  std::atomic<bool> done{false};
  int result = 0;
  papp::alert_queue_answer("2");
  // The worker blocks until the main thread's pump shows its box, and done is set only after the
  // call returns.
  std::thread worker([&] {
    result = os_message_box(longText.c_str(), "worker", 1);
    done = true;
  });
  EXPECT_TRUE(pump_until(done));
  worker.join();
  EXPECT_EQ(result, 2);
  ASSERT_EQ(seen.size(), 1u);
  // The text is cut from 5000 to 4095 characters because a worker raised the box.
  EXPECT_EQ(seen[0].informativeText.size(), 4095u);
  EXPECT_TRUE(log.has("trying to show messahe box on main thread"));

  // The same text on the main thread is shown whole.
  papp::alert_queue_answer("1");
  EXPECT_EQ(os_message_box(longText.c_str(), "main", 1), 1);
  EXPECT_EQ(seen.back().informativeText.size(), 5000u);
}

TEST_F(MessageBoxTest, BoxOfAWorkerIsShownWhileAScriptBoxWaits)
{
  std::atomic<bool> done{false};
  std::atomic<bool> workerStarted{false};
  int workerResult = 0;
  std::atomic<bool> timedOut{false};
  std::thread worker;
  auto start = std::chrono::steady_clock::now();
  // The script box stays open until the worker's box was shown and answered inside it.
  papp::alert_set_answerer([&](const papp::AlertInfo &i) {
    if (i.messageText == "fatal")
      return 1;
    if (!workerStarted.exchange(true))
      worker = std::thread([&] {
        workerResult = os_message_box("from a worker", "fatal", 0);
        done = true;
      });
    // After 30 seconds the box is answered anyway, so the test fails rather than hangs.
    if (!done.load() && std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
      timedOut = true;
    return done.load() || timedOut.load() ? 1 : -1;
  });
  EXPECT_TRUE(questMessage("Update now?", "caption"));
  // On a timeout the worker is still blocked; queuing an answer and running the delayed actions
  // lets it return.
  if (timedOut.load())
  {
    papp::alert_queue_answer("1");
    perform_delayed_actions();
  }
  EXPECT_FALSE(timedOut.load());
  worker.join();
  EXPECT_EQ(workerResult, 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].messageText, "fatal");
}

TEST_F(MessageBoxTest, ScriptBoxesStopTheWatchdogWhileOpen)
{
  // The watchdog lives on this stack frame, so its pointer in shell_state is cleared below before
  // the frame ends.
  VyWatchdog watchdog(30);
  shell_state().watchdog = &watchdog;
  bool countingInside = true;
  papp::alert_set_answerer([&](const papp::AlertInfo &i) {
    // The value is sampled while the box is open, unlike the check made after it returns.
    countingInside = watchdog.counting.load();
    return i.buttons.size() == 2 ? 1 : 1;
  });
  EXPECT_TRUE(questMessage("Q?", "cap"));
  EXPECT_FALSE(countingInside);
  EXPECT_TRUE(watchdog.counting.load());
  infoMessage("info", "cap");
  errorMessageUtf("error", "cap");
  shell_state().watchdog = nullptr;

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].style, papp::AlertStyle::Warning);
  EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(seen[1].style, papp::AlertStyle::Informational);
  EXPECT_EQ(seen[2].style, papp::AlertStyle::Critical);
  for (const auto &i : seen)
  {
    EXPECT_TRUE(i.informativeText.empty());  // the caption is never shown
    EXPECT_NE(i.messageText, "cap");
  }
}

TEST_F(MessageBoxTest, QuestionIsYesOnlyForTheFirstButton)
{
  // Only choosing the first button, Yes, gives true; "No", "0" and no answer at all each give
  // false.
  papp::alert_queue_answer("No");
  EXPECT_FALSE(questMessageUtf("Q?", "c"));
  papp::alert_queue_answer("0");
  EXPECT_FALSE(questMessage("Q?", "c"));
  papp::alert_queue_answer("Yes");
  EXPECT_TRUE(questMessage("Q?", "c"));
  // Nobody to answer: closed, which is no "Yes".
  EXPECT_FALSE(questMessage("Q?", "c"));
}

TEST_F(MessageBoxTest, FatalErrorFromAWorkerShowsItsBox)
{
  // The engine's hooks as the front end calls them: alert mode first, then the display release
  // asked for the alert (12, 0, 1, 1) and after the box (12, 0, 0, 1).
  engine_alert_mode_hook = [] { debug("engine alert mode"); };
  engine_release_display_hook = [](int kind, int a, int b, int c) {
    debug("release asked %d %d %d %d", kind, a, b, c);
    return 0;
  };
  std::atomic<bool> done{false};
  papp::alert_queue_answer("1");
  std::thread worker([&] {
    // The call blocks until the main thread's pump shows the fatal box and the box is answered.
    messagebox_win_report_fatal_error("Fatal title", "out of memory", "stack");
    done = true;
  });
  EXPECT_TRUE(pump_until(done));
  worker.join();
  EXPECT_TRUE(shell_state().fatalError.load());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(seen[0].messageText, "Fatal title");
  std::string text = log.text();
  size_t a = text.find("messagebox_win_report_fatal_error, title=Fatal title, msg=out of memory, call_stack=stack");
  size_t b = text.find("macosx_hide_windows_on_alert, releaseGPU=0");
  size_t c = text.find("messagebox_win_report_fatal_error, releaseGPU=0");
  size_t alert = text.find("engine alert mode");
  size_t first = text.find("release asked 12 0 1 1");
  size_t second = text.find("release asked 12 0 0 1");
  // The hooks are reset before the ASSERTs, because a failing ASSERT returns early and would leave
  // these test hooks installed for later tests.
  engine_alert_mode_hook = [] {};
  engine_release_display_hook = [](int, int, int, int) { return 0; };
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  // The required order is the report's log line, alert mode, the first release request, hiding the
  // windows, the second request, and then the final log line.
  EXPECT_LT(a, alert);
  EXPECT_LT(alert, first);
  EXPECT_LT(first, b);
  EXPECT_LT(b, second);
  EXPECT_LT(second, c);
}
}  // namespace
