// The harness's progress line and closing summary: bytes done and total, rate, time
// left, paused, and the percentage of the whole game (a resumed download goes on from
// what it already has instead of starting again at 0%).
#pragma once

#include <cstdint>
#include <string>

// "12.3 MB" (binary units).
std::string harness_size(int64_t bytes);
// "1.20 MB/s".
std::string harness_rate(int64_t bytesPerSecond);
// "1:05", "1:02:03"; "--:--" for an unknown (negative) time.
std::string harness_duration(int64_t seconds);

struct ProgressView
{
  const char *state = "unknown";
  bool haveBytes = false; // the byte counts below are known
  double percent = 0;     // used when the byte counts are not known
  int64_t done = 0;       // bytes of the game on disk and verified
  int64_t total = 0;      // bytes of the game (the selected files)
  int64_t rate = 0;       // bytes per second, all sources
  int32_t peers = 0;
  int32_t seeds = 0;
  bool paused = false;
};

// One progress line (no newline); starts with the state padded to 11 characters and
// the percentage ("downloading  45.2%").
std::string harness_progress_line(const ProgressView &v);

// "summary: 27.2 MB game, 12.3 MB fetched in 0:14, average 0.88 MB/s".
std::string harness_summary(int64_t total, int64_t fetched, double seconds);
