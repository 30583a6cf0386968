// LogCapture: the updater library's log (vy_log) caught as a list of sink calls for the lifetime
// of the object, for tests that check the exact lines the code logs. The previous sinks and
// newline flags come back when it goes. One capture at a time: the list is shared by the process.
#pragma once

#include "vyplex/base/vyLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
  explicit LogCapture(bool newline = false)
  {
    savedNewline_ = vy_log_sink_newline.load();
    savedNewline2_ = vy_log_sink2_newline.load();
    vy_log_sink_newline = newline;
    {
      std::lock_guard<std::mutex> g(mutex());
      calls().clear();
    }
    savedSink_ = vy_log_set_sink(&LogCapture::sink);
    savedSink2_ = vy_log_set_sink2(nullptr);
  }
  ~LogCapture()
  {
    vy_log_set_sink(savedSink_);
    vy_log_set_sink2(savedSink2_);
    vy_log_sink_newline = savedNewline_;
    vy_log_sink2_newline = savedNewline2_;
  }

  std::vector<std::string> lines() const
  {
    std::lock_guard<std::mutex> g(mutex());
    return calls();
  }

  bool contains(const std::string &line) const
  {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  size_t count(const std::string &line) const
  {
    auto all = lines();
    return size_t(std::count(all.begin(), all.end(), line));
  }

  static void sink(const char *text)
  {
    std::lock_guard<std::mutex> g(mutex());
    calls().push_back(text);
  }

private:
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &calls()
  {
    static std::vector<std::string> c;
    return c;
  }

  VyLogSink savedSink_ = nullptr;
  VyLogSink savedSink2_ = nullptr;
  bool savedNewline_ = true;
  bool savedNewline2_ = true;
};
