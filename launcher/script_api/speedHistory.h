// SpeedHistory: the download speeds a game project's network reports give while it downloads,
// newest first, for the launcher's speed statistics (the last minute while the download runs,
// the whole download when it ends).
//
// A fixed ring of kCapacity samples: adding is constant time and never allocates after the
// first sample; every statistic walks at most its window and allocates nothing. Main thread
// only (the project's event delivery); no lock.
#pragma once

#include <cstdint>
#include <memory>

class SpeedHistory
{
public:
  // Twelve hours of one report a second.
  static constexpr uint32_t kCapacity = 43200;

  // Adds the newest sample; when the history is full the oldest is dropped first.
  void add(uint64_t p2p, uint64_t http);
  // Forgets every sample (the ring's memory is kept for the next download).
  void clear() { count_ = 0; }
  uint32_t count() const { return count_; }

  // Statistics over the newest N samples (N = 0: all). An empty history gives 0. The average
  // divides the sum by N even when fewer samples exist (missing ones count as zero speed),
  // dropping the remainder; lowest and highest look at the samples that exist.
  uint64_t avgP2p(uint32_t n) const;
  uint64_t avgHttp(uint32_t n) const;
  uint64_t minP2p(uint32_t n) const;
  uint64_t minHttp(uint32_t n) const;
  uint64_t maxP2p(uint32_t n) const;
  uint64_t maxHttp(uint32_t n) const;
  // The same over p2p + HTTP of each sample.
  uint64_t avgTotal(uint32_t n) const;
  uint64_t minTotal(uint32_t n) const;
  uint64_t maxTotal(uint32_t n) const;

private:
  struct Sample
  {
    uint64_t p2p;
    uint64_t http;
  };
  enum class Field
  {
    P2p,
    Http,
    Total
  };
  enum class Stat
  {
    Avg,
    Min,
    Max
  };
  template <Field field, Stat kind>
  uint64_t stat(uint32_t n) const;

  std::unique_ptr<Sample[]> ring_; // made at the first add
  uint32_t newest_ = 0;           // index of the newest sample
  uint32_t count_ = 0;
};
