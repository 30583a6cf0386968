// What the script API tests share: the engine log captured as lines, a fixture that opens the
// global VM on the test's thread (recorded as the main thread) and empties the callback queue
// around each test, running script text, and bounded waits on conditions.
#pragma once

#include "launcher/script_api/scriptCbQueue.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "tests/prog/gameLibs/pivon/bindPivon/pivonTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sapitest
{
// Collects every engine log line (the message without prefix) and its level while it lives:
// the log's main destination becomes a stream of this object, with time stamps and thread
// markers off, so a debug line is the message alone and other levels carry their tag.
class LogLines
{
public:
  LogLines()
  {
    current() = this;
    log_close_all();
    log_set_filter_lists(nullptr, 0, nullptr, 0, nullptr, 0);
    log_set_filter_hook(nullptr);
    log_set_level_copies(false);
    log_enable_thread_markers(false);
    log_setup_time_prefix(false, false, 0);
    LogFileHooks hooks;
    hooks.open_lazy = [](int index) {
      if (index != LOG_FILE_MAIN)
        return false;
      log_handles[index] = log_handle_from_stream(current());
      return true;
    };
    hooks.stream_write = [](void *stream, const void *bytes, int len) {
      static_cast<LogLines *>(stream)->write(static_cast<const char *>(bytes), len);
    };
    log_set_file_hooks(hooks);
  }
  ~LogLines()
  {
    log_close_all();
    log_set_file_hooks(LogFileHooks{});
    current() = nullptr;
  }
  std::vector<std::string> texts()
  {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (auto &l : lines)
      out.push_back(l.second);
    return out;
  }
  size_t count(const std::string &text)
  {
    auto t = texts();
    return size_t(std::count(t.begin(), t.end(), text));
  }
  bool has(const std::string &text) { return count(text) > 0; }
  // Level of the first line with this text; -1 when none.
  int levelOf(const std::string &text)
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto &l : lines)
      if (l.second == text)
        return l.first;
    return -1;
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    lines.clear();
  }

private:
  static LogLines *&current()
  {
    static LogLines *c = nullptr;
    return c;
  }
  void write(const char *bytes, int len)
  {
    std::lock_guard<std::mutex> g(mutex);
    partial.append(bytes, size_t(len));
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos)
    {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      int level = LOGLEVEL_DEBUG;
      static const char *tags[] = {"[F] ", "[E] ", "[W] "};
      for (int i = 0; i < 3; i++)
        if (line.compare(0, 4, tags[i]) == 0)
        {
          level = i;
          line.erase(0, line.size() > 4 && line[4] == ' ' ? 5 : 4);
        }
      lines.push_back({level, line});
    }
  }
  std::mutex mutex;
  std::string partial;
  std::vector<std::pair<int, std::string>> lines;
};

// Polls the condition until it holds or ms passed; for conditions other threads make true.
inline bool wait_until(const std::function<bool()> &cond, uint32_t ms = 20000)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs queued callbacks until the condition holds (or ms passed), as the main loop would.
inline bool pump_until(const std::function<bool()> &cond, uint32_t ms = 20000)
{
  return wait_until(
    [&] {
      while (script_cb_queue().runNext())
        ;
      return cond();
    },
    ms);
}

class ScriptApiTest : public pivontest::PivonVmTest
{
protected:
  void SetUp() override
  {
    record_main_thread();
    pivontest::PivonVmTest::SetUp();
    script_cb_queue().clear();
    script_cb_queue().enable();
  }
  void TearDown() override
  {
    script_cb_queue().clear();
    script_cb_queue().enable();
    pivontest::PivonVmTest::TearDown();
  }
  // A heap copy of a root-table value, as posters hold closures.
  PivonObject *heapSlot(const char *name) { return new PivonObject(root().slotValue(name)); }
  // The root-table array `calls` as texts (each element converted with tostring in the script).
  std::vector<std::string> calls()
  {
    PivonObject out;
    EXPECT_TRUE(pivontest::run("return ::calls.map(@(c) c.tostring())", &out));
    std::vector<std::string> res;
    for (PVInteger i = 0; i < out.length(); i++)
      res.push_back(out.stringSlot(i) ? out.stringSlot(i) : "<null>");
    return res;
  }
  LogLines log;
};
} // namespace sapitest
