// Helpers of the shell's tests: scratch folders, the helper-program stand-in installed under a
// helper's name, bounded waits for what a child process writes, and the engine and updater
// logs captured as text.
#pragma once

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logCapture.h"
#include "vyplex/base/vyLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace shelltest
{
// A scratch folder as a path, removed with everything in it.
struct Scratch
{
  std::filesystem::path dir;
  Scratch()
  {
    char tmpl[] = "/tmp/velkrin_shellXXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

// A scratch folder as a text path.
class ScratchFolder
{
public:
  ScratchFolder()
  {
    std::string tmpl = std::string(P_tmpdir) + "/velkrin_shell_XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchFolder()
  {
    if (!path_.empty())
      (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline std::string read_file(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
  std::ofstream(path, std::ios::binary) << text;
}

inline mode_t file_mode(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Copies the helper-program stand-in to `path` with the mode.
inline void install_helper(const std::string &path, mode_t mode)
{
  write_file(path, read_file(VELKRIN_HELPER_RECORDER));
  chmod(path.c_str(), mode);
}

// Waits (at most `ms`) until the file exists; children that ended meanwhile are reaped.
inline bool wait_for_file(const std::string &path, int ms = 20000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!exists(path))
  {
    while (waitpid(-1, nullptr, WNOHANG) > 0)
    {
    }
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The argument vector a helper stand-in at `helper` recorded (waits for it).
inline std::vector<std::string> recorded_argv(const std::string &helper)
{
  std::vector<std::string> args;
  if (!wait_for_file(helper + ".argv"))
    return args;
  const std::string bytes = read_file(helper + ".argv");
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0')
    {
      args.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

// The argument after `option` in a recorded argument vector; "<none>" when the option is not
// there or ends the vector.
inline std::string value_of(const std::vector<std::string> &argv, const std::string &option)
{
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option)
      return argv[i + 1];
  return "<none>";
}

// Captures the engine log (into temporary files) and routes the updater library's log into
// it, as application init does, while it lives.
class LogLines
{
public:
  LogLines()
  {
    previousSink = vy_log_set_sink([](const char *text) {
      if (std::string(text) != "\n")
        debug("%s", text);
    });
  }
  ~LogLines() { vy_log_set_sink(previousSink); }
  std::string text() { return capture.text(LOG_FILE_MAIN); }
  // True when a line ends with the text.
  bool has(const std::string &line) { return std::string("\n").append(text()).find(line + "\n") != std::string::npos; }
  bool contains(const std::string &part) { return text().find(part) != std::string::npos; }

private:
  LogCapture capture;
  VyLogSink previousSink = nullptr;
};
// The engine log of a test, read back.
struct LogCapture
{
  ::LogCapture capture;
  std::string text() { return capture.text(); }
  bool has(const std::string &line) { return text().find(line) != std::string::npos; }
};
} // namespace shelltest
