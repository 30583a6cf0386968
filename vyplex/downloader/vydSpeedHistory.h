// VydSpeedHistory: a bounded list of speed samples, newest first.
//
// Each sample is a pair of rates in bytes per second: what came from BitTorrent peers
// ("p2p") and what came from HTTP web seeds ("http"). The peer balancer keeps one history
// of the torrent's totals and one per web seed; the download statistics read the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

class VydSpeedHistory
{
public:
  struct Sample
  {
    uint64_t p2p = 0;
    uint64_t http = 0;
    bool operator==(const Sample &) const = default;
  };

  // A capacity below 1 is taken as 1.
  explicit VydSpeedHistory(int32_t capacity);

  // Adds the newest sample; when the history is full the oldest goes first.
  void push(uint64_t p2p, uint64_t http);
  // Per-field integer mean over the newest min(n, count) samples (n = 0: all); (0, 0) when empty.
  Sample average(uint64_t n = 0) const;
  // The sample with the largest http (p2p) among the newest min(n, count), the newest winning
  // a tie; (0, 0) when empty or when no sample has that field above 0.
  Sample maxHttpSample(uint64_t n = 0) const;
  Sample maxP2pSample(uint64_t n = 0) const;

  uint64_t count() const { return uint64_t(samples.size()); }
  int32_t capacity() const { return cap; }
  // The i-th sample from the newest (i < count).
  const Sample &at(uint64_t i) const { return samples[size_t(i)]; }

private:
  uint64_t window(uint64_t n) const;
  template <uint64_t Sample::*Field>
  Sample maxSample(uint64_t n) const;

  std::deque<Sample> samples; // front is the newest
  int32_t cap;
};
