#pragma once
// Shared helpers of the localization tests: the engine log captured as text lines, the fixture
// folder, and a store emptied around each test.
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

// Collects every log line (formatted, without prefix) while it lives; nothing reaches the log.
class LocLogLines
{
public:
  LocLogLines()
  {
    current() = this;
    previous = log_set_filter_hook([](int code, const char *format, const FmtArg *args, int count, const char *, int) {
      String s(0, format, args, count);
      std::lock_guard<std::mutex> g(current()->mutex);
      current()->lines.push_back({code, s.str()});
      return 0;
    });
  }
  ~LocLogLines()
  {
    log_set_filter_hook(previous);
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
  int levelOf(size_t i)
  {
    std::lock_guard<std::mutex> g(mutex);
    return lines.at(i).first;
  }
  size_t count(const std::string &text)
  {
    auto t = texts();
    return size_t(std::count(t.begin(), t.end(), text));
  }
  void clear()
  {
    std::lock_guard<std::mutex> g(mutex);
    lines.clear();
  }

private:
  static LocLogLines *&current()
  {
    static LocLogLines *c = nullptr;
    return c;
  }
  LogFilterHook previous;
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

// The folder of the CSV fixtures (tests/data/localization).
inline std::filesystem::path loc_fixture_dir()
{
  const char *data = std::getenv("VELKRIN_TEST_DATA");
  return data ? std::filesystem::path(data) / "localization"
              : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path() / "data" /
                  "localization";
}
inline std::string loc_fixture(const char *name) { return std::filesystem::absolute(loc_fixture_dir() / name).string(); }

// Starts and ends each test with an empty store.
class LocStoreTest : public ::testing::Test
{
protected:
  void SetUp() override { shutdown_localization(); }
  void TearDown() override { shutdown_localization(); }
};
