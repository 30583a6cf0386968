#include "vyplex/downloader/vydDiskIo.h"

#include "vyplex/downloader/vydDiskStorage.h"

#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int kBlock = lt::default_block_size;
// Most completions a disk thread keeps before it hands them to the network thread.
constexpr size_t kBatch = 32;
// The completions of the jobs the disk thread runs now, kept for one hand-over.
thread_local std::vector<std::unique_ptr<struct Call>> *workerCalls = nullptr;

struct Job
{
  virtual ~Job() = default;
  virtual void run(VydDiskStorage &s) = 0;
};

template <class F>
struct JobOf final : Job
{
  explicit JobOf(F &&fn) : f(std::move(fn)) {}
  void run(VydDiskStorage &s) override { f(s); }
  F f;
};

struct Call
{
  virtual ~Call() = default;
  virtual void run() = 0;
};

template <class F>
struct CallOf final : Call
{
  explicit CallOf(F &&fn) : f(std::move(fn)) {}
  void run() override { f(); }
  F f;
};

// Completion handlers waiting for the network thread. Shared with the posted drain, which
// may run (or be dropped with the library's event loop) after the disk I/O is gone.
struct Completions
{
  std::mutex mutex;
  std::vector<std::unique_ptr<Call>> queue;
  bool posted = false;
  void run()
  {
    std::vector<std::unique_ptr<Call>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(queue);
      posted = false;
    }
    for (auto &call : batch)
      call->run();
  }
};

// The blocks handed to the disk threads and the buffers of reads: kept for reuse rather
// than returned to malloc, which trims and grows its heap (page faults) at this rate.
// Shared with the buffers lent to the library, which may outlive the disk I/O.
class BlockPool final : public lt::buffer_allocator_interface
{
public:
  // One for the process, never destroyed: the library may give a buffer back after the
  // disk I/O that lent it is gone.
  static BlockPool &instance()
  {
    static BlockPool *const pool = new BlockPool;
    return *pool;
  }

  char *take(int size)
  {
    if (size == kBlock)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!spare.empty())
      {
        char *b = spare.back();
        spare.pop_back();
        return b;
      }
    }
    return new char[size_t(std::max(size, kBlock))];
  }
  void give(char *b, int size)
  {
    if (size <= kBlock)
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (spare.size() < kKept)
      {
        spare.push_back(b);
        return;
      }
    }
    delete[] b;
  }
  // The library gives back read buffers without their size: each is a block or larger,
  // and only blocks are kept (larger ones are freed by the read's own holder below).
  void free_disk_buffer(char *b) override { give(b, kBlock); }
private:
  static constexpr size_t kKept = 512;
  std::mutex mutex;
  std::vector<char *> spare;
};

// Gives a buffer of the pool back (all its buffers are a block or more).
struct PoolFree
{
  void operator()(char *b) const { BlockPool::instance().give(b, kBlock); }
};

// A torrent of the disk I/O: its files and its jobs (queued under the disk I/O's mutex).
struct Torrent
{
  Torrent(const lt::storage_params &p, const std::atomic<size_t> &fileCap) : files(p, fileCap) {}
  VydDiskStorage files;
  std::deque<std::unique_ptr<Job>> jobs;
  bool scheduled = false;
};

class DiskIo final : public lt::disk_interface
{
public:
  DiskIo(lt::io_context &context, const lt::settings_interface &s, lt::counters &c) : ioc(context), settings(s), counters(c)
  {
    settings_updated();
    const int wanted = settings.get_int(lt::settings_pack::aio_threads);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0, n = std::clamp(wanted, 1, cores); i < n; ++i)
      threads.emplace_back([this] { work(); });
  }

  ~DiskIo() override { abort(true); }

  lt::storage_holder new_torrent(const lt::storage_params &p, const std::shared_ptr<void> &) override
  {
    auto storage = std::make_shared<Torrent>(p, fileCap);
    lt::storage_index_t index;
    if (freeSlots.empty())
    {
      index = lt::storage_index_t(uint32_t(storages.size()));
      storages.push_back(std::move(storage));
    }
    else
    {
      index = freeSlots.back();
      freeSlots.pop_back();
      storages[size_t(static_cast<uint32_t>(index))] = std::move(storage);
    }
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override
  {
    // Jobs still queued keep the storage until they have run.
    storages[size_t(static_cast<uint32_t>(index))].reset();
    freeSlots.push_back(index);
  }

  void async_read(lt::storage_index_t index, const lt::peer_request &r,
    std::function<void(lt::disk_buffer_holder, const lt::storage_error &)> handler, lt::disk_job_flags_t) override
  {
    enqueue(index, [this, r, h = std::move(handler)](VydDiskStorage &s) mutable {
      BlockPool &pool = BlockPool::instance();
      std::unique_ptr<char[], PoolFree> buffer(pool.take(r.length));
      lt::storage_error error = s.readRange(static_cast<int>(r.piece), r.start, buffer.get(), r.length);
      counters.inc_stats_counter(lt::counters::num_read_ops);
      counters.inc_stats_counter(lt::counters::num_blocks_read, (r.length + kBlock - 1) / kBlock);
      post([h = std::move(h), buffer = std::move(buffer), length = r.length, error]() mutable {
        if (error)
          h(lt::disk_buffer_holder(), error);
        else
          h(lt::disk_buffer_holder(BlockPool::instance(), buffer.release(), length), error);
      });
    });
  }

  bool async_write(lt::storage_index_t index, const lt::peer_request &r, const char *buf,
    std::shared_ptr<lt::disk_observer> observer, std::function<void(const lt::storage_error &)> handler,
    lt::disk_job_flags_t) override
  {
    // The library's buffer is its own again when this returns: the block is copied.
    std::unique_ptr<char[], PoolFree> copy(BlockPool::instance().take(r.length));
    std::memcpy(copy.get(), buf, size_t(r.length));
    bool full = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      queuedBytes += r.length;
      full = queuedBytes > int64_t(maxQueued.load());
      if (full)
      {
        writesBlocked = true;
        if (observer)
          observers.push_back(std::move(observer));
      }
    }
    enqueue(index, [this, r, copy = std::move(copy), h = std::move(handler)](VydDiskStorage &s) mutable {
      const int piece = static_cast<int>(r.piece);
      lt::storage_error error = s.writeRange(piece, r.start, copy.get(), r.length);
      if (error)
        s.writeFailed(piece);
      else
        s.hashWritten(piece, r.start, copy.get(), r.length);
      copy.reset();
      counters.inc_stats_counter(lt::counters::num_write_ops);
      counters.inc_stats_counter(lt::counters::num_blocks_written, (r.length + kBlock - 1) / kBlock);
      post([h = std::move(h), error] { h(error); });
      written(r.length);
    });
    return full;
  }

  void async_hash(lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
    lt::disk_job_flags_t flags, std::function<void(lt::piece_index_t, const lt::sha1_hash &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, piece, v2, flags, h = std::move(handler)](VydDiskStorage &s) mutable {
      lt::storage_error error;
      int readBack = 0;
      const lt::sha1_hash hash = s.hash(static_cast<int>(piece), v2, bool(flags & disk_interface::v1_hash), error, readBack);
      const int blocks = (readBack + kBlock - 1) / kBlock;
      counters.inc_stats_counter(lt::counters::num_blocks_read, blocks);
      counters.inc_stats_counter(lt::counters::num_read_back, blocks);
      post([h = std::move(h), piece, hash, error] { h(piece, hash, error); });
    });
  }

  void async_hash2(lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, piece, offset, h = std::move(handler)](VydDiskStorage &s) mutable {
      lt::storage_error error;
      const lt::sha256_hash hash = s.hash2(static_cast<int>(piece), offset, error);
      post([h = std::move(h), piece, hash, error] { h(piece, hash, error); });
    });
  }

  void async_move_storage(lt::storage_index_t index, std::string path, lt::move_flags_t flags,
    std::function<void(lt::status_t, const std::string &, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, path = std::move(path), flags, h = std::move(handler)](VydDiskStorage &s) mutable {
      lt::storage_error error;
      const lt::status_t status = s.move(path, flags, error);
      post([h = std::move(h), status, path, error] { h(status, path, error); });
    });
  }

  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override
  {
    enqueue(index, [this, h = std::move(handler)](VydDiskStorage &s) mutable {
      s.closeAll();
      if (h)
        post(std::move(h));
    });
  }

  void async_check_files(lt::storage_index_t index, const lt::add_torrent_params *resume,
    lt::aux::vector<std::string, lt::file_index_t>, std::function<void(lt::status_t, const lt::storage_error &)> handler) override
  {
    // What the check needs is copied now: the parameters need not outlive this call.
    lt::typed_bitfield<lt::piece_index_t> have;
    bool seed = false;
    if (resume)
    {
      have = resume->have_pieces;
      seed = bool(resume->flags & lt::torrent_flags::seed_mode);
    }
    enqueue(index, [this, have = std::move(have), seed, h = std::move(handler)](VydDiskStorage &s) mutable {
      lt::storage_error error;
      const lt::status_t status = s.checkFiles(have, seed, error);
      post([h = std::move(h), status, error] { h(status, error); });
    });
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override
  {
    async_release_files(index, std::move(handler));
  }

  void async_rename_file(lt::storage_index_t index, lt::file_index_t file, std::string name,
    std::function<void(const std::string &, lt::file_index_t, const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, file, name = std::move(name), h = std::move(handler)](VydDiskStorage &s) mutable {
      const lt::storage_error error = s.rename(static_cast<int>(file), name);
      post([h = std::move(h), name, file, error] { h(name, file, error); });
    });
  }

  void async_delete_files(lt::storage_index_t index, lt::remove_flags_t options,
    std::function<void(const lt::storage_error &)> handler) override
  {
    enqueue(index, [this, options, h = std::move(handler)](VydDiskStorage &s) mutable {
      const lt::storage_error error = s.removeFiles(bool(options & lt::session_handle::delete_files));
      post([h = std::move(h), error] { h(error); });
    });
  }

  void async_set_file_priority(lt::storage_index_t index, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
    std::function<void(const lt::storage_error &, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) override
  {
    enqueue(index, [this, prio = std::move(prio), h = std::move(handler)](VydDiskStorage &s) mutable {
      const lt::storage_error error = s.setPriorities(prio);
      post([h = std::move(h), error, prio = std::move(prio)]() mutable { h(error, std::move(prio)); });
    });
  }

  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece, std::function<void(lt::piece_index_t)> handler) override
  {
    enqueue(index, [this, piece, h = std::move(handler)](VydDiskStorage &s) mutable {
      s.clearPiece(static_cast<int>(piece));
      post([h = std::move(h), piece] { h(piece); });
    });
  }

  void update_stats_counters(lt::counters &c) const override
  {
    std::lock_guard<std::mutex> lock(mutex);
    c.set_value(lt::counters::queued_write_bytes, queuedBytes);
    c.set_value(lt::counters::queued_disk_jobs, queuedJobs);
  }

  std::vector<lt::open_file_state> get_status(lt::storage_index_t index) const override
  {
    const size_t i = size_t(static_cast<uint32_t>(index));
    return i < storages.size() && storages[i] ? storages[i]->files.openFiles() : std::vector<lt::open_file_state>();
  }

  void abort(bool wait) override
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (!wait)
      return;
    for (std::thread &t : threads)
      if (t.joinable())
        t.join();
    // Every job has run. Completions the network thread has not taken yet are dropped now,
    // while the session is whole: the library stops its event loop after the abort, and a
    // completion dropped with that loop, after the session is gone, frees the library's
    // objects it holds (a torrent, a peer) into a session that no longer exists.
    std::vector<std::unique_ptr<Call>> undelivered;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
      std::lock_guard<std::mutex> lock(completions->mutex);
      undelivered.swap(completions->queue);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      waiting.swap(observers);
    }
  }

  // Not called after every batch by the library: enqueue wakes a thread itself.
  void submit_jobs() override {}

  void settings_updated() override
  {
    maxQueued = std::max(settings.get_int(lt::settings_pack::max_queued_disk_bytes), kBlock);
    fileCap = size_t(std::max(settings.get_int(lt::settings_pack::file_pool_size), 1));
  }

private:
  // Completions go to the network thread in batches: a disk thread keeps those of the jobs
  // it runs back to back (up to kBatch) and hands them over when it runs out of jobs; one
  // post (one wake of the library's event loop) then carries every completion that came
  // while the one before was still waiting.
  template <class F>
  void post(F &&f)
  {
    auto call = std::make_unique<CallOf<std::decay_t<F>>>(std::forward<F>(f));
    if (workerCalls)
      workerCalls->push_back(std::move(call));
    else
    {
      std::vector<std::unique_ptr<Call>> one;
      one.push_back(std::move(call));
      handOver(one);
    }
  }

  void handOver(std::vector<std::unique_ptr<Call>> &calls)
  {
    if (calls.empty())
      return;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(completions->mutex);
      for (auto &c : calls)
        completions->queue.push_back(std::move(c));
      first = !completions->posted;
      completions->posted = true;
    }
    calls.clear();
    if (first)
      boost::asio::post(ioc, [queue = completions] { queue->run(); });
  }

  template <class F>
  void enqueue(lt::storage_index_t index, F &&f)
  {
    std::shared_ptr<Torrent> storage = storages[size_t(static_cast<uint32_t>(index))];
    bool wakeOne = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      storage->jobs.push_back(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(f)));
      ++queuedJobs;
      if (!storage->scheduled)
      {
        storage->scheduled = true;
        ready.push_back(std::move(storage));
        wakeOne = true;
      }
    }
    if (wakeOne)
      wake.notify_one();
  }

  // Each thread takes the next torrent that has jobs, runs its oldest job and puts the
  // torrent back in line when more are waiting: one job of a torrent at a time, in order.
  // After the abort the jobs still queued run before the threads end.
  void work()
  {
    std::vector<std::unique_ptr<Call>> calls;
    workerCalls = &calls;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
      while (ready.empty() && !stopping)
      {
        if (!calls.empty())
        {
          lock.unlock();
          handOver(calls);
          lock.lock();
          continue;
        }
        wake.wait(lock);
      }
      if (ready.empty())
        break;
      std::shared_ptr<Torrent> storage = std::move(ready.front());
      ready.pop_front();
      std::unique_ptr<Job> job = std::move(storage->jobs.front());
      storage->jobs.pop_front();
      --queuedJobs;
      lock.unlock();
      job->run(storage->files);
      job.reset();
      if (calls.size() >= kBatch)
        handOver(calls);
      lock.lock();
      if (storage->jobs.empty())
        storage->scheduled = false;
      else
        ready.push_back(std::move(storage));
    }
    lock.unlock();
    handOver(calls);
    workerCalls = nullptr;
  }

  // A write has left the queue: the peers waiting for room go on below half the limit.
  void written(int length)
  {
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex);
      queuedBytes -= length;
      if (writesBlocked && queuedBytes <= int64_t(maxQueued.load()) / 2)
      {
        writesBlocked = false;
        waiting.swap(observers);
      }
    }
    if (!waiting.empty())
      post([waiting = std::move(waiting)] {
        for (const auto &o : waiting)
          o->on_disk();
      });
  }

  lt::io_context &ioc;
  const lt::settings_interface &settings;
  lt::counters &counters;
  // Touched on the library's network thread only.
  std::vector<std::shared_ptr<Torrent>> storages;
  std::vector<lt::storage_index_t> freeSlots;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Torrent>> ready;
  bool stopping = false;
  int64_t queuedBytes = 0;
  int64_t queuedJobs = 0;
  bool writesBlocked = false;
  std::vector<std::shared_ptr<lt::disk_observer>> observers;
  std::atomic<int> maxQueued{1 << 20};
  std::atomic<size_t> fileCap{40};
  std::shared_ptr<Completions> completions = std::make_shared<Completions>();
  std::vector<std::thread> threads;
};
} // namespace

std::unique_ptr<lt::disk_interface> vyd_disk_io_constructor(lt::io_context &ioc, const lt::settings_interface &settings,
  lt::counters &counters)
{
  return std::make_unique<DiskIo>(ioc, settings, counters);
}
