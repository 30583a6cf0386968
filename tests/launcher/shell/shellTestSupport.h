// Helpers of the shell's tests: a scratch folder, the engine log in a file that tests read back.
#pragma once

#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/logFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace shelltest
{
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

inline std::string read_file(const std::filesystem::path &p)
{
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The engine log goes to a file in a scratch folder while the object lives.
struct LogCapture
{
  Scratch scratch;
  std::filesystem::path file = scratch.dir / "log.txt";
  LogCapture()
  {
    log_close_all();
    log_start_file(file.c_str(), false, false, 0, false);
  }
  ~LogCapture()
  {
    log_close_all();
    log_start_file(nullptr, false, false, 0, false);
  }
  std::string text()
  {
    flushDebugFile();
    return read_file(file);
  }
  bool has(const std::string &line) { return text().find(line) != std::string::npos; }
};
}  // namespace shelltest
