/*
 * Turns the harness's byte counts, rates and times into text: sizes through vy_format_size, rates
 * in MB/s, and durations as m:ss or h:mm:ss. harness_progress_line recomputes the percentage from
 * the byte counts when they are known, and only then appends sizes, rate, time left and peer
 * counts. harness_summary reuses the same helpers for the closing line.
 */
#include "tools/vyd_harness/progressLine.h"

#include "vyplex/base/vyStrings.h"

#include <cstdio>

std::string harness_size(int64_t bytes) { return vy_format_size(bytes, " GB", " MB", " KB", " B"); }

std::string harness_rate(int64_t bytesPerSecond)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f MB/s", double(bytesPerSecond) / 1048576.0);
  return buf;
}

std::string harness_duration(int64_t seconds)
{
  if (seconds < 0)
    return "--:--";
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)(seconds / 3600), (long long)(seconds / 60 % 60),
      (long long)(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
  return buf;
}

std::string harness_progress_line(const ProgressView &v)
{
  double percent = v.percent;
  if (v.haveBytes)
    percent = v.total > 0 ? double(v.done) * 100.0 / double(v.total) : 100.0;
  char head[64];
  std::snprintf(head, sizeof head, "%-11s %5.1f%%", v.state, percent);
  std::string line = head;
  if (v.haveBytes)
  {
    const int64_t left = v.total - v.done;
    line += "  " + harness_size(v.done) + " of " + harness_size(v.total);
    line += "  " + harness_rate(v.rate);
    // Time left rounds up: 1000 bytes at 300 B/s gives (1000+299)/300 = 4 seconds. A paused
    // download or a zero rate gives -1, shown as "--:--", and nothing left shows 0:00.
    line += "  left " + harness_duration(left <= 0 ? 0 : v.rate > 0 && !v.paused ? (left + v.rate - 1) / v.rate : -1);
    line += "  peers " + std::to_string(v.peers) + "  seeds " + std::to_string(v.seeds);
  }
  if (v.paused)
    line += "  paused";
  return line;
}

std::string harness_summary(int64_t total, int64_t fetched, double seconds)
{
  // Rounds to the nearest second, so 13.6 s shows as 0:14, while the rate keeps the unrounded
  // seconds.
  const int64_t whole = int64_t(seconds + 0.5);
  return "summary: " + harness_size(total) + " game, " + harness_size(fetched) + " fetched in " +
         harness_duration(whole) + ", average " + harness_rate(seconds > 0 ? int64_t(double(fetched) / seconds) : 0);
}
