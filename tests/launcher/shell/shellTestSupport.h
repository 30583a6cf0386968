// Helpers of the shell's tests: a scratch folder, the engine log read back.
#pragma once

#include "tests/prog/engine2/osApiWrappers/logCapture.h"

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

// The engine log of a test, read back.
struct LogCapture
{
  ::LogCapture capture;
  std::string text() { return capture.text(); }
  bool has(const std::string &line) { return text().find(line) != std::string::npos; }
};
}  // namespace shelltest
