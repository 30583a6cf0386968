/*
 * Keeps a ring of sample pairs, p2p and http, and gives the average, minimum or maximum of either
 * field, or of their sum, over the newest n samples. add writes the next slot and overwrites the
 * oldest once the ring is full; stat reads backwards from the newest slot and wraps at the ring's
 * start.
 */
#include "launcher/script_api/speedHistory.h"

void SpeedHistory::add(uint64_t p2p, uint64_t http)
{
  // The ring is allocated with the first sample, so an empty history holds no storage.
  if (!ring_)
    ring_ = std::make_unique<Sample[]>(kCapacity);
  // Example: the first sample goes to slot 0, the next to slot 1, and after the last slot the
  // index wraps to 0.
  newest_ = count_ == 0 ? 0 : (newest_ + 1) % kCapacity;
  ring_[newest_] = {p2p, http};
  if (count_ < kCapacity)
    ++count_;
}

template <SpeedHistory::Field field, SpeedHistory::Stat kind>
uint64_t SpeedHistory::stat(uint32_t n) const
{
  if (count_ == 0)
    return 0;
  // An n of 0 means all stored samples; an n larger than the stored count is cut to that count for
  // reading.
  const uint32_t window = n == 0 ? count_ : n;
  const uint32_t covered = window < count_ ? window : count_;
  auto value = [](const Sample &s) {
    if constexpr (field == Field::P2p)
      return s.p2p;
    else if constexpr (field == Field::Http)
      return s.http;
    else
      return s.p2p + s.http;
  };
  // Newest first: from the newest slot down to the ring's start, then from its end down.
  const Sample *ring = ring_.get();
  // Example with a full ring, newest_ 1 and n 3: firstPart is 2, so slots 1 and 0 are read, then
  // one slot from kCapacity - 1.
  const uint32_t firstPart = covered < newest_ + 1 ? covered : newest_ + 1;
  // The newest sample seeds the result, so min and max need no starting constant.
  uint64_t result = value(ring[newest_]);
  // Folds `count` samples from the slot `from` downwards (nothing is read when count is 0).
  auto fold = [&](uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
    {
      const uint64_t v = value(ring[from - i]);
      if constexpr (kind == Stat::Avg)
        result += v;
      else if constexpr (kind == Stat::Min)
        result = v < result ? v : result;
      else
        result = v > result ? v : result;
    }
  };
  fold(newest_ - 1, firstPart - 1);
  fold(kCapacity - 1, covered - firstPart);
  if constexpr (kind == Stat::Avg)
    return result / window;
  else
    return result;
}

uint64_t SpeedHistory::avgP2p(uint32_t n) const { return stat<Field::P2p, Stat::Avg>(n); }
uint64_t SpeedHistory::avgHttp(uint32_t n) const { return stat<Field::Http, Stat::Avg>(n); }
uint64_t SpeedHistory::minP2p(uint32_t n) const { return stat<Field::P2p, Stat::Min>(n); }
uint64_t SpeedHistory::minHttp(uint32_t n) const { return stat<Field::Http, Stat::Min>(n); }
uint64_t SpeedHistory::maxP2p(uint32_t n) const { return stat<Field::P2p, Stat::Max>(n); }
uint64_t SpeedHistory::maxHttp(uint32_t n) const { return stat<Field::Http, Stat::Max>(n); }
uint64_t SpeedHistory::avgTotal(uint32_t n) const { return stat<Field::Total, Stat::Avg>(n); }
uint64_t SpeedHistory::minTotal(uint32_t n) const { return stat<Field::Total, Stat::Min>(n); }
uint64_t SpeedHistory::maxTotal(uint32_t n) const { return stat<Field::Total, Stat::Max>(n); }
