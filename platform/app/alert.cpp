/*
 * Shows a modal message box and takes its answer from the first source present: a queued answer
 * text, an installed answerer, a connected driver, or a person at the terminal. With none of
 * these, it closes with ModalResponseStop. runModal shows the window and tells the observer and
 * the driver. It then calls waitForAnswer repeatedly, through the application's modal run or,
 * without an application, in its own loop until answer is called. Queued answers are kept in a
 * deque under answerLock, with a condition variable that wakes a waiting box.
 */
#include "platform/app/alert.h"

#include "platform/app/application.h"
#include "platform/app/driver.h"
#include "platform/app/processInfo.h"
#include "platform/app/screen.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace papp
{
namespace
{
// Other threads may queue answers until the process ends: this state is never destroyed.
std::mutex &answerLock = *new std::mutex;
std::condition_variable &answerArrived = *new std::condition_variable;
std::deque<std::string> &answers()
{
  // Allocated and never freed, like the lock, so an answer queued while the process ends does not
  // touch a destroyed object.
  static std::deque<std::string> *a = new std::deque<std::string>;
  return *a;
}
std::function<int(const AlertInfo &)> &answerer()
{
  static std::function<int(const AlertInfo &)> f;
  return f;
}
std::function<void(const AlertInfo &)> &observer()
{
  static std::function<void(const AlertInfo &)> f;
  return f;
}
// Counts runModal calls; read by alert_count.
int boxesOpened = 0;

const char *style_name(AlertStyle s)
{
  switch (s)
  {
    case AlertStyle::Informational: return "informational";
    case AlertStyle::Critical: return "critical";
    default: return "warning";
  }
}

bool take_answer(std::string &out)
{
  std::lock_guard<std::mutex> lock(answerLock);
  if (answers().empty())
    return false;
  out = answers().front();
  answers().pop_front();
  return true;
}

// The code an answer text stands for.
int code_of(const std::string &answer, const std::vector<AlertButton> &buttons)
{
  // A decimal answer picks a button by 1-based position: with three buttons, "2" gives
  // AlertFirstButtonReturn + 1, while "0" or "4" gives ModalResponseStop.
  if (!answer.empty() && answer.find_first_not_of("0123456789") == std::string::npos)
  {
    long n = strtol(answer.c_str(), nullptr, 10);
    if (n >= 1 && size_t(n) <= buttons.size())
      return AlertFirstButtonReturn + int(n - 1);
    return ModalResponseStop;
  }
  // Otherwise the first exact title match wins, then the first button whose key equivalent matches
  // "return", "escape" or the literal text.
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].title == answer)
      return AlertFirstButtonReturn + int(i);
  std::string key = answer == "return" ? "\r" : answer == "escape" ? "\x1b" : answer;
  for (size_t i = 0; i < buttons.size(); ++i)
    if (!buttons[i].keyEquivalent.empty() && buttons[i].keyEquivalent == key)
      return AlertFirstButtonReturn + int(i);
  return ModalResponseStop;
}

// A person at the terminal: the box is written to /dev/tty and the answer read from there.
bool terminal_answer(const AlertInfo &info, std::string &out)
{
  const char *setting = getenv("VELKRIN_APP_TERMINAL_BOXES");
  // Off when the variable is exactly "0" or when standard input is not a terminal.
  if ((setting && strcmp(setting, "0") == 0) || !isatty(STDIN_FILENO))
    return false;
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return false;
  std::string text = "\n[" + std::string(style_name(info.style)) + "] " + info.messageText + "\n" +
                     info.informativeText + "\n";
  for (size_t i = 0; i < info.buttons.size(); ++i)
    text += "  " + std::to_string(i + 1) + ") " + info.buttons[i] + "\n";
  text += "Answer: ";
  ssize_t w = write(fd, text.data(), text.size());
  (void)w;
  std::string line;
  char c;
  // Reads one byte at a time up to a newline or end of input; an empty line becomes "0", which
  // code_of maps to ModalResponseStop.
  while (read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  close(fd);
  out = line.empty() ? "0" : line;
  return true;
}
}  // namespace

Alert::Alert() : window_(Rect{0, 0, 420, 150}, WindowTitled) {}

Alert::~Alert()
{
  window_.orderOut();
}

AlertButton &Alert::addButton(std::string title)
{
  buttons_.push_back(AlertButton{std::move(title), std::string()});
  // The platform's own defaults: Return for the first button, Escape for a "Cancel".
  if (buttons_.size() == 1)
    buttons_.back().keyEquivalent.assign(1, '\r');
  else if (buttons_.back().title == "Cancel")
    buttons_.back().keyEquivalent.assign(1, '\x1b');
  return buttons_.back();
}

void Alert::layout()
{
  // A fixed-width box that grows by one text line per 60 bytes of text and line end.
  size_t lines = 1;
  // Example: a 130-byte message without newlines passes 60 and 120, so lines is 3 and the height
  // is 100 + 18 * 3 = 154.
  for (const std::string *t : {&messageText, &informativeText})
  {
    size_t run = 0;
    for (char c : *t)
    {
      if (c == '\n' || ++run == 60)
      {
        ++lines;
        run = 0;
      }
    }
  }
  Rect f = window_.frame();
  f.width = 420;
  f.height = double(100 + 18 * lines);
  int sw = 0, sh = 0;
  // Centred only when the main screen size is known; otherwise the previous position stays.
  if (screen_main_size(sw, sh))
  {
    f.x = (sw - f.width) / 2;
    f.y = (sh - f.height) / 2;
  }
  window_.setFrame(f, false);
}

AlertInfo Alert::info() const
{
  AlertInfo i;
  i.style = alertStyle;
  i.messageText = messageText;
  i.informativeText = informativeText;
  for (const AlertButton &b : buttons_)
    i.buttons.push_back(b.title);
  i.sheet = sheet_;
  return i;
}

void Alert::beginSheetModalForWindow(Window *parent, std::function<void(int)> completion)
{
  sheet_ = true;
  sheetParent_ = parent;
  completion_ = std::move(completion);
}

// A sheet's completion takes the code; otherwise the application's modal run is stopped with it.
void Alert::answer(int code)
{
  answered_ = true;
  if (completion_)
    completion_(code);
  else if (Application *app = Application::shared())
    app->stopModalWithCode(code);
}

// Called repeatedly while the box is up; each call tries the sources in order and either answers
// or returns after a short wait.
void Alert::waitForAnswer()
{
  if (answered_)
    return;
  const AlertInfo shown = info();
  std::string text;
  if (take_answer(text))
  {
    answer(code_of(text, buttons_));
    return;
  }
  if (answerer())
  {
    // A negative result means no answer yet, so the call waits up to 10 ms for a queued answer,
    // which the next call takes; a non-negative n is read as a button position.
    int n = answerer()(shown);
    if (n >= 0)
    {
      answer(code_of(std::to_string(n), buttons_));
      return;
    }
    std::unique_lock<std::mutex> lock(answerLock);
    answerArrived.wait_for(lock, std::chrono::milliseconds(10), [] { return !answers().empty(); });
    return;
  }
  // With a driver connected, this call only waits in driver_wait and returns without answering.
  if (driver_connected())
  {
    driver_wait(10);
    return;
  }
  if (terminal_answer(shown, text))
  {
    answer(code_of(text, buttons_));
    return;
  }
  system_log("Message box closed, nobody to answer it: %s / %s", shown.messageText.c_str(),
    shown.informativeText.c_str());
  answer(ModalResponseStop);
}

int Alert::runModal()
{
  Application *app = Application::shared();
  // A box without buttons gets "OK", which addButton gives Return as its key.
  if (buttons_.empty())
    addButton("OK");
  ++boxesOpened;
  answered_ = false;
  Window *previousKey = Window::keyWindow();
  window_.makeKeyAndOrderFront();
  const AlertInfo shown = info();
  if (observer())
    observer()(shown);
  std::string buttonList;
  for (const std::string &b : shown.buttons)
    buttonList += (buttonList.empty() ? "" : "|") + b;
  // The driver line carries the style, the buttons joined by '|', and both texts.
  driver_send(std::string("box ") + style_name(alertStyle) + " " + buttonList + " " + messageText + " | " +
              informativeText);
  int code;
  if (app)
    code = app->runModalForWindow(&window_, [this] { waitForAnswer(); });
  else
  {
    // No application object: the box still waits for its answer, with nothing else to run.
    int result = ModalResponseStop;
    // The caller's completion is set aside while a local one records the code; the caller's is
    // called with the result once the loop ends.
    auto saved = std::move(completion_);
    completion_ = [&result](int c) { result = c; };
    while (!answered_)
      waitForAnswer();
    completion_ = std::move(saved);
    if (completion_)
      completion_(result);
    code = result;
  }
  window_.orderOut();
  // The earlier key window is made key again only if it is still among the open windows.
  for (Window *w : Window::all())
    if (w == previousKey)
      w->makeKeyWindow();
  return code;
}

void alert_queue_answer(const std::string &answer)
{
  {
    std::lock_guard<std::mutex> lock(answerLock);
    answers().push_back(answer);
  }
  // Wakes a box waiting in waitForAnswer's answerer branch.
  answerArrived.notify_all();
}

void alert_clear_answers()
{
  std::lock_guard<std::mutex> lock(answerLock);
  answers().clear();
}

// An empty function removes the answerer, so waitForAnswer moves on to the driver and the
// terminal.
void alert_set_answerer(std::function<int(const AlertInfo &)> f) { answerer() = std::move(f); }
void alert_set_observer(std::function<void(const AlertInfo &)> f) { observer() = std::move(f); }
int alert_count() { return boxesOpened; }
}  // namespace papp
