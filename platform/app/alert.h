// Modal message boxes. A box is answered by whoever is there to answer it: an answer queued by a
// test or the driver channel, a test's answerer function, the driver (the box waits for its
// "answer" command), or a person at the terminal (/dev/tty, when standard input is a terminal).
// With nobody to answer, the box is closed at once without a button (and noted in the system log).
#pragma once

#include "platform/app/window.h"

#include <functional>
#include <string>
#include <vector>

namespace papp
{
enum class AlertStyle
{
  Warning = 0,
  Informational = 1,
  Critical = 2,
};

// Codes a modal run ends with.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;
constexpr int ModalResponseStop = -1000;

struct AlertButton
{
  std::string title;
  std::string keyEquivalent;
};

// What a box shows, as observers and answerers see it.
struct AlertInfo
{
  AlertStyle style = AlertStyle::Warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
  bool sheet = false;
};

class Alert
{
public:
  Alert();
  ~Alert();

  AlertStyle alertStyle = AlertStyle::Warning;
  std::string messageText;
  std::string informativeText;

  AlertButton &addButton(std::string title);
  std::vector<AlertButton> &buttons() { return buttons_; }

  // The alert's own window; layout() sizes it for its texts and buttons.
  Window &window() { return window_; }
  void layout();

  // Runs the box application-modally; the code of the pressed button (AlertFirstButtonReturn
  // + index) or ModalResponseStop when it was closed another way.
  int runModal();
  // Attaches the box as a sheet to `parent` (may be null); when it is answered, `completion`
  // gets the code (and is expected to stop the modal run that waits for it).
  void beginSheetModalForWindow(Window *parent, std::function<void(int)> completion);
  Window *sheetParent() const { return sheetParent_; }
  AlertInfo info() const;

private:
  void answer(int code);
  void waitForAnswer();

  std::vector<AlertButton> buttons_;
  Window window_;
  bool sheet_ = false;
  Window *sheetParent_ = nullptr;
  std::function<void(int)> completion_;
  bool answered_ = false;
};

// Answers the next box: a 1-based button number ("0": closed without a button), a button's
// title, or a key ("return", "escape", or a one-character key equivalent). Any thread.
void alert_queue_answer(const std::string &answer);
void alert_clear_answers();
// A test's answerer, asked first on every pass of an open box: the 1-based button number, 0 for
// closed, or -1 to keep waiting (the box then waits briefly for a queued answer).
void alert_set_answerer(std::function<int(const AlertInfo &)> answerer);
// Told of every box when it opens.
void alert_set_observer(std::function<void(const AlertInfo &)> observer);
// Boxes opened so far in this process.
int alert_count();
}  // namespace papp
