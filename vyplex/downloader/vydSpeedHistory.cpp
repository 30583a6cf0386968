#include "vyplex/downloader/vydSpeedHistory.h"

VydSpeedHistory::VydSpeedHistory(int32_t capacity) : cap(capacity < 1 ? 1 : capacity) {}

void VydSpeedHistory::push(uint64_t p2p, uint64_t http)
{
  if (samples.size() >= size_t(cap))
    samples.pop_back();
  samples.push_front(Sample{p2p, http});
}

uint64_t VydSpeedHistory::window(uint64_t n) const
{
  uint64_t have = count();
  return n == 0 || n > have ? have : n;
}

VydSpeedHistory::Sample VydSpeedHistory::average(uint64_t n) const
{
  uint64_t used = window(n);
  if (used == 0)
    return Sample{};
  // 128-bit sums: a long history of large rates cannot wrap the mean.
  unsigned __int128 p2p = 0, http = 0;
  for (uint64_t i = 0; i < used; ++i)
  {
    p2p += samples[size_t(i)].p2p;
    http += samples[size_t(i)].http;
  }
  return Sample{uint64_t(p2p / used), uint64_t(http / used)};
}

template <uint64_t VydSpeedHistory::Sample::*Field>
VydSpeedHistory::Sample VydSpeedHistory::maxSample(uint64_t n) const
{
  uint64_t used = window(n);
  const Sample *best = nullptr;
  // Newest first, and only a strictly larger value replaces the best: the newest wins a tie.
  for (uint64_t i = 0; i < used; ++i)
  {
    const Sample &s = samples[size_t(i)];
    if (s.*Field > 0 && (!best || s.*Field > best->*Field))
      best = &s;
  }
  return best ? *best : Sample{};
}

VydSpeedHistory::Sample VydSpeedHistory::maxHttpSample(uint64_t n) const { return maxSample<&Sample::http>(n); }

VydSpeedHistory::Sample VydSpeedHistory::maxP2pSample(uint64_t n) const { return maxSample<&Sample::p2p>(n); }
