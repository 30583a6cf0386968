#include "launcher/script_api/speedHistory.h"

void SpeedHistory::add(uint64_t p2p, uint64_t http)
{
  if (!ring_)
    ring_ = std::make_unique<Sample[]>(kCapacity);
  newest_ = count_ == 0 ? 0 : (newest_ + 1) % kCapacity;
  ring_[newest_] = {p2p, http};
  if (count_ < kCapacity)
    ++count_;
}

uint64_t SpeedHistory::stat(Field field, Stat kind, uint32_t n) const
{
  if (count_ == 0)
    return 0;
  const uint32_t window = n == 0 ? count_ : n;
  const uint32_t covered = window < count_ ? window : count_;
  auto value = [&](uint32_t back) {
    const Sample &s = ring_[(newest_ + kCapacity - back) % kCapacity];
    return field == Field::P2p ? s.p2p : field == Field::Http ? s.http : s.p2p + s.http;
  };
  uint64_t result = kind == Stat::Avg ? 0 : value(0);
  for (uint32_t i = kind == Stat::Avg ? 0 : 1; i < covered; ++i)
  {
    const uint64_t v = value(i);
    if (kind == Stat::Avg)
      result += v;
    else if (kind == Stat::Min ? v < result : v > result)
      result = v;
  }
  return kind == Stat::Avg ? result / window : result;
}

uint64_t SpeedHistory::avgP2p(uint32_t n) const { return stat(Field::P2p, Stat::Avg, n); }
uint64_t SpeedHistory::avgHttp(uint32_t n) const { return stat(Field::Http, Stat::Avg, n); }
uint64_t SpeedHistory::minP2p(uint32_t n) const { return stat(Field::P2p, Stat::Min, n); }
uint64_t SpeedHistory::minHttp(uint32_t n) const { return stat(Field::Http, Stat::Min, n); }
uint64_t SpeedHistory::maxP2p(uint32_t n) const { return stat(Field::P2p, Stat::Max, n); }
uint64_t SpeedHistory::maxHttp(uint32_t n) const { return stat(Field::Http, Stat::Max, n); }
uint64_t SpeedHistory::avgTotal(uint32_t n) const { return stat(Field::Total, Stat::Avg, n); }
uint64_t SpeedHistory::minTotal(uint32_t n) const { return stat(Field::Total, Stat::Min, n); }
uint64_t SpeedHistory::maxTotal(uint32_t n) const { return stat(Field::Total, Stat::Max, n); }
