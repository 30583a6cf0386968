/*
 * Decides which pieces of a download are already on disk and turns that into the torrent library's
 * resume data. The hand check (vyd_check_files, and vyd_check_update_pieces built on it) hashes
 * pieces on a pool of threads through hash_pieces and returns a piece set. vyd_build_fast_resume
 * and vyd_make_resume_data write a resume dictionary from such a set, while
 * vyd_check_resume_params hands the same set to the add parameters directly. A ".resume" file
 * saved by vyd_write_resume_file is read back through vyd_check_resume_data, which refuses data of
 * another torrent or of another selection and rechecks files that changed since. Every step
 * reaches files through the mapped file list and project folder held in VydResumeSource, and polls
 * its stop event.
 */
#include "vyplex/downloader/vydFastResume.h"

#include "vyplex/base/vyClock.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vydLoadLimits.h"
#include "vyplex/downloader/vydPieceChecker.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "vyplex/downloader/vydTorrentPath.h"
#include "vyplex/downloader/vydWriteFile.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <sys/stat.h>
#include <thread>

namespace
{
// The piece buffers of all hash check threads together stay below this.
constexpr int64_t kCheckBufferBudget = int64_t(256) << 20;
// Pieces handed to a thread at a time: contiguous, so that a thread reads its files in
// order without seeking.
constexpr int64_t kChunkBytes = int64_t(32) << 20;

// True once the optional stop event is set; a null event never stops anything.
bool stop_set(const VydResumeSource &source) { return source.stop && source.stop->isSet(); }

// A torrent file on disk: inside the project folder, never through a link.
bool disk_path(const VydResumeSource &source, int file, VyPath &out)
{
  // The relative path has no top folder of its own, so it is joined onto the project folder; on
  // false every caller treats the file as absent.
  const VyPath relative = vyd_torrent_relative_path(source.files, lt::file_index_t(file));
  return vyd_path_inside(source.folder, relative.str(), out);
}

// Pad files (manifest index -1) are never selected, and an index past the selection counts as not
// selected, with the torrent index logged.
bool is_selected(const std::vector<uint8_t> &selection, int manifestIndex, int torrentIndex)
{
  if (manifestIndex < 0)
    return false;
  // An index equal to the selection's size is already past its end.
  if (size_t(manifestIndex) >= selection.size())
  {
    vy_log("Wrong torrent file index %d", torrentIndex);
    return false;
  }
  return selection[size_t(manifestIndex)] != 0;
}

std::string info_hash_bytes(const lt::torrent_info &torrent)
{
  // Only the v1 (SHA-1) hash is used, as raw bytes, which is the form the "info-hash" key of
  // resume data holds.
  const lt::sha1_hash h = torrent.info_hashes().v1;
  return std::string(h.data(), h.size());
}

// Hashes the wanted pieces on up to `threads` threads; results[p] becomes 1 for a piece
// that verified. The calling thread reports progress. False when stopped.
bool hash_pieces(const VydResumeSource &source, const std::vector<int> &wanted, std::vector<uint8_t> &results)
{
  const lt::torrent_info &torrent = *source.torrent;
  const lt::file_storage &fs = torrent.files();
  // A range [begin, end) of indices into `wanted`, hashed in order by one thread.
  struct Chunk
  {
    size_t begin, end;
  };
  std::vector<Chunk> chunks;
  int64_t totalBytes = 0;
  // Groups runs of consecutive piece numbers into chunks of about kChunkBytes: a chunk always
  // takes its first piece, then more while the run goes on and the total is still below the limit.
  // With 4 MiB pieces and wanted 0..19 the chunks are 0–7, 8–15 and 16–19, since 8 pieces reach 32
  // MiB; wanted {0,1,2,5,6} gives {0,1,2} and {5,6}.
  for (size_t i = 0; i < wanted.size();)
  {
    size_t j = i;
    int64_t bytes = 0;
    while (j < wanted.size() && (j == i || (bytes < kChunkBytes && wanted[j] == wanted[j - 1] + 1)))
      bytes += fs.piece_size(lt::piece_index_t(wanted[j++]));
    chunks.push_back({i, j});
    totalBytes += bytes;
    i = j;
  }
  if (chunks.empty())
    return true;

  // The caller's count, or one per core (at least one), capped so that the budget divided by the
  // piece length is not exceeded (16 MiB pieces allow 16 threads), then capped by the chunk count
  // so that no thread starts without work.
  unsigned threads = source.threads ? source.threads : std::max(1u, std::thread::hardware_concurrency());
  const int64_t pieceLength = std::max(1, torrent.piece_length());
  threads = unsigned(std::min<int64_t>(threads, std::max<int64_t>(1, kCheckBufferBudget / pieceLength)));
  threads = unsigned(std::min<size_t>(threads, chunks.size()));

  // next is the next chunk to hand out; done counts bytes hashed for the progress loop; stopped is
  // set by the first worker that sees the stop event so the others take no further chunk; running
  // counts unfinished workers and is guarded by mutex.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;

  auto work = [&] {
    // Each worker has its own checker, and chunks never overlap (wanted holds each piece once), so
    // every entry of results is written by one thread only.
    VydPieceChecker checker(torrent, source.folder);
    for (;;)
    {
      // fetch_add hands each chunk to exactly one worker; a worker quits when the chunks run out
      // or another worker has seen the stop.
      const size_t c = next.fetch_add(1);
      if (c >= chunks.size() || stopped.load())
        break;
      for (size_t k = chunks[c].begin; k < chunks[c].end; ++k)
      {
        if (stop_set(source))
        {
          stopped = true;
          break;
        }
        const int piece = wanted[k];
        results[size_t(piece)] = checker.checkPiece(piece) ? 1 : 0;
        // A piece counts towards progress once hashed, whether it verified or not.
        done += fs.piece_size(lt::piece_index_t(piece));
      }
    }
    // The count drops under the lock before the notify, so the waiting thread cannot miss the last
    // worker's end.
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t)
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Raised before the thread exists, so a worker that finishes at once never takes the count
      // below the threads actually started.
      ++running;
    }
    try
    {
      pool.emplace_back(work);
    }
    catch (const std::system_error &)
    {
      // A thread the system refuses to start gives its count back and no further start is tried;
      // the threads already running share all chunks.
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      break;
    }
  }
  if (pool.empty())
  {
    // With no worker thread nothing else touches running, so it is raised without the lock; work()
    // lowers it again before it returns.
    ++running;
    work(); // no thread could be started: check on this one
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits in 250 ms steps so that progress is reported while workers run; the lock is released
    // around the callback so a finishing worker is never held up by it. The percent is bytes
    // hashed over all wanted bytes, the divisor at least 1.
    while (running > 0)
    {
      finished.wait_for(lock, std::chrono::milliseconds(250));
      if (running > 0 && source.progress && !stopped.load())
      {
        lock.unlock();
        source.progress(float(double(done.load()) * 100.0 / double(std::max<int64_t>(1, totalBytes))));
        lock.lock();
      }
    }
  }
  // Every worker has already left work() when running reaches 0; joining only reclaims the
  // threads.
  for (std::thread &t : pool)
    t.join();
  // A stop set after the last piece was hashed still makes the result false.
  return !stopped.load() && !stop_set(source);
}

// Size and modification time of a file as the resume data records them; 0 and 0 for a
// file that is not there. A link is taken as itself, never followed.
std::pair<int64_t, int64_t> disk_stamp(const VyPath &path)
{
  // lstat describes a link itself rather than its target; st_mtime is in whole seconds.
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0)
    return {0, 0};
  return {int64_t(st.st_size), int64_t(st.st_mtime)};
}

// One [size, time] pair per torrent file in the torrent's order, each path joined to root as the
// mapped list gives it (top folder included); pad files get their torrent size and time 0, having
// no file on disk.
lt::entry::list_type disk_stamps(const lt::file_storage &fs, const VyPath &root)
{
  lt::entry::list_type out;
  for (int i = 0; i < fs.num_files(); ++i)
  {
    const lt::file_index_t fi(i);
    const auto [size, mtime] =
      fs.pad_file_at(fi) ? std::pair<int64_t, int64_t>(fs.file_size(fi), 0) : disk_stamp(root.join(fs.file_path(fi)));
    lt::entry::list_type pair;
    pair.emplace_back(lt::entry::integer_type(size));
    pair.emplace_back(lt::entry::integer_type(mtime));
    out.emplace_back(std::move(pair));
  }
  return out;
}

// Flags (in `changed`, by manifest entry) every selected file whose size or time on disk
// is not what the data's "file sizes" recorded: the pieces the data claims for it may no
// longer be there. A file the data gives no size and time for (data written before the
// record was kept, or edited since) is flagged too: nothing says its pieces are still
// there.
void changed_since_written(const lt::entry &e, const VydResumeSource &source, const std::vector<uint8_t> &selection,
  std::vector<uint8_t> &changed)
{
  const lt::entry *stamps = e.find_key("file sizes");
  const lt::file_storage &fs = source.files;
  // A record of another length than the torrent's file list says nothing of any file.
  if (stamps && (stamps->type() != lt::entry::list_t || int64_t(stamps->list().size()) != fs.num_files()))
    stamps = nullptr;
  if (!stamps)
    vy_log("Resume info holds no size and time of the files: their pieces are checked again");
  const std::vector<int> indices = vyd_manifest_indices(fs);
  for (int i = 0; i < fs.num_files(); ++i)
  {
    const int m = indices[size_t(i)];
    if (fs.pad_file_at(lt::file_index_t(i)) || m < 0 || size_t(m) >= selection.size() || !selection[size_t(m)])
      continue;
    if (stamps)
    {
      const lt::entry &pair = stamps->list()[size_t(i)];
      const bool readable = pair.type() == lt::entry::list_t && pair.list().size() == 2 &&
                            pair.list()[0].type() == lt::entry::int_t && pair.list()[1].type() == lt::entry::int_t;
      VyPath path;
      // A file outside the project folder stamps like a missing one, 0 and 0, and so matches only
      // a record of 0 and 0.
      const auto now = disk_path(source, i, path) ? disk_stamp(path) : std::pair<int64_t, int64_t>(0, 0);
      // A pair of the wrong shape never matches, so its file is flagged.
      if (readable && pair.list()[0].integer() == now.first && pair.list()[1].integer() == now.second)
        continue;
      vy_log("File %s changed since its resume info was written: its pieces are checked again",
        source.manifest ? source.manifest->files[size_t(m)].path.c_str() : fs.file_path(lt::file_index_t(i)).c_str());
    }
    // `changed` may start shorter than the selection (it starts as the caller's copied flags); it
    // grows only when a file is flagged.
    if (changed.size() < selection.size())
      changed.resize(selection.size(), 0);
    changed[size_t(m)] = 1;
  }
}
} // namespace

lt::file_storage vyd_map_torrent_files(const lt::torrent_info &torrent, const VyPath &projectFolder)
{
  // The torrent's original file list, so names are those the torrent itself gives, unaffected by
  // renames.
  const lt::file_storage &orig = torrent.orig_files();
  // A folder without a name of its own (the root) keeps the torrent's top folder.
  const std::string folderName = projectFolder.getName().str();
  // A project folder ".../game" gives "game/<path>" for every file, whatever the torrent names its
  // top folder.
  const std::string top = folderName.empty() ? orig.name() : folderName;
  lt::file_storage mapped;
  // Same piece length and count as the torrent, so piece numbers and file offsets of the mapped
  // list match the torrent's.
  mapped.set_piece_length(orig.piece_length());
  mapped.set_num_pieces(orig.num_pieces());
  mapped.set_name(top);
  for (lt::file_index_t i : orig.file_range())
  {
    const std::string path = VyPath(top).join(vyd_torrent_relative_path(orig, i).str()).str();
    lt::error_code ec;
    // Sizes, flags (pad files included) and times are copied, keeping each file at its torrent
    // offset.
    mapped.add_file(ec, path, orig.file_size(i), orig.file_flags(i), orig.mtime(i));
  }
  return mapped;
}

std::vector<int> vyd_manifest_indices(const lt::file_storage &files)
{
  // Pad files keep -1 and the others are numbered in order, so [a, pad, b] gives [0, -1, 1]:
  // manifest entries are the torrent files without padding.
  std::vector<int> out(size_t(files.num_files()), -1);
  int entry = 0;
  for (int i = 0; i < files.num_files(); ++i)
    if (!files.pad_file_at(lt::file_index_t(i)))
      out[size_t(i)] = entry++;
  return out;
}

bool vyd_file_pieces(const lt::file_storage &files, int file, int64_t length, int &first, int &last)
{
  if (file < 0 || file >= files.num_files())
    return false;
  // Bytes beyond the file's size in the torrent belong to no piece of it.
  const int64_t size = std::min(length, files.file_size(lt::file_index_t(file)));
  if (size <= 0 || files.num_pieces() <= 0)
    return false;
  first = static_cast<int>(files.map_file(lt::file_index_t(file), 0, 1).piece);
  last = static_cast<int>(files.map_file(lt::file_index_t(file), size - 1, 1).piece);
  // Keeps both inside the torrent's piece range and last not below first.
  first = std::clamp(first, 0, files.num_pieces() - 1);
  last = std::clamp(last, first, files.num_pieces() - 1);
  return true;
}

bool vyd_build_fast_resume(lt::entry &out, const VydResumeSource &source, const std::vector<uint8_t> &selection,
  VydPieceSet &pieces)
{
  const lt::torrent_info &torrent = *source.torrent;
  const lt::file_storage &fs = source.files;
  const int numPieces = torrent.num_pieces();
  // own: the caller gave no pieces, so they are derived here from file sizes on disk; a given set
  // is used as it is, only fitted to the piece count.
  const bool own = pieces.empty();
  if (own)
    pieces.resize(numPieces, false);
  else if (pieces.size() != numPieces)
    pieces.resize(numPieces, false);

  out = lt::entry(lt::entry::dictionary_t);
  const int64_t pieceLength = std::max(1, torrent.piece_length());
  out["active_time"] = 0;
  out["allocation"] = "sparse";
  out["auto_managed"] = 0;
  // The piece length in 16 KiB blocks, 1 for pieces of 16 KiB or less: 4 MiB pieces give 256.
  // pieceLength is at least 1, so nothing divides by zero.
  out["blocks per piece"] = pieceLength / std::min<int64_t>(pieceLength, 16384);
  out["download_rate_limit"] = 0;
  out["file-format"] = "libtorrent resume file";
  out["file-version"] = 1;
  out["finished_time"] = 0;
  // Ties the data to this torrent; vyd_check_resume_data refuses data whose hash differs.
  out["info-hash"] = info_hash_bytes(torrent);
  out["libtorrent-version"] = "1.1.13.0";
  // 2147483647, the largest int32, leaves connections and uploads unlimited; vyd_make_resume_data
  // replaces the connections with the caller's limit.
  out["max_connections"] = 2147483647;
  out["max_uploads"] = 2147483647;
  out["num_downloaders"] = 0;
  out["num_seeds"] = 0;
  out["paused"] = 0;
  out["seed_mode"] = 0;
  out["seeding_time"] = 0;
  out["sequential_download"] = 0;
  out["super_seeding"] = 0;
  out["total_downloaded"] = 0;
  out["total_uploaded"] = 0;
  out["trackers"] = lt::entry::list_type();
  out["upload_rate_limit"] = 0;

  lt::entry::list_type mapped, sizes, priorities;
  const std::vector<int> indices = vyd_manifest_indices(fs);
  // Pieces holding bytes that are not on disk (a missing or short file, selected or
  // not): a piece one file fills and another misses is never present.
  std::vector<std::pair<int, int>> incomplete;
  for (int i = 0; i < fs.num_files(); ++i)
  {
    const lt::file_index_t fi(i);
    // The mapped path, with the project folder's name on top, so the library looks for the files
    // inside the project folder.
    mapped.emplace_back(fs.file_path(fi));
    lt::entry::list_type pair;
    bool wanted = false;
    if (fs.pad_file_at(fi))
    {
      pair.emplace_back(lt::entry::integer_type(fs.file_size(fi)));
      pair.emplace_back(lt::entry::integer_type(fs.mtime(fi)));
    }
    else
    {
      VyPath path;
      int64_t size = 0, mtime = 0;
      // A file not on disk or outside the project folder records 0 and 0 and adds no pieces.
      if (disk_path(source, i, path) && vy_exists(path))
      {
        size = std::max<int64_t>(0, vy_file_size(path));
        mtime = vy_file_mtime(path);
      }
      pair.emplace_back(lt::entry::integer_type(size));
      pair.emplace_back(lt::entry::integer_type(mtime));
      wanted = is_selected(selection, indices[size_t(i)], i);
      int first = 0, last = -1;
      // A selected file sets the pieces its bytes on disk cover, at most its torrent size; bits
      // are only set inside the loop and cleared after it.
      if (own && wanted && vyd_file_pieces(fs, i, size, first, last))
        for (int p = first; p <= last; ++p)
          pieces.set_bit(lt::piece_index_t(p));
      const int64_t expected = fs.file_size(fi);
      // Example: piece length 16384, a 50000-byte file at offset 0 with 20000 bytes on disk: the
      // first missing byte 20000 lies in piece 1 and the last byte 49999 in piece 3, so pieces 1–3
      // are recorded. Unselected files count too, as a piece they share with a selected file is
      // not whole.
      if (own && size < expected && expected > 0)
        incomplete.emplace_back(static_cast<int>(fs.map_file(fi, size, 1).piece),
          static_cast<int>(fs.map_file(fi, expected - 1, 1).piece));
    }
    sizes.emplace_back(std::move(pair));
    // 1 for a selected file, 0 for an unselected one and for padding.
    priorities.emplace_back(lt::entry::integer_type(wanted ? 1 : 0));
    // Polled once per file; on false the dictionary is left half built.
    if (stop_set(source))
      return false;
  }

  // Clearing only after every file was set makes file order irrelevant: a piece stays absent if
  // any file touching it is short.
  for (const auto &[first, last] : incomplete)
    for (int p = std::max(first, 0); p <= last && p < numPieces; ++p)
      pieces.clear_bit(lt::piece_index_t(p));

  // One byte per piece, 3 for a present piece and 0 otherwise.
  std::string flags(size_t(numPieces), '\0');
  for (int p = 0; p < numPieces; ++p)
    if (pieces.get_bit(lt::piece_index_t(p)))
      flags[size_t(p)] = 3;
  out["mapped_files"] = std::move(mapped);
  out["file sizes"] = std::move(sizes);
  out["file_priority"] = std::move(priorities);
  out["pieces"] = std::move(flags);
  return true;
}

bool vyd_make_resume_data(std::vector<char> &out, const VydResumeSource &source, const std::vector<uint8_t> &selection,
  VydPieceSet pieces, const VydResumeLimits &limits)
{
  lt::entry e;
  // pieces was taken by value, so a set the build fills in never reaches the caller.
  if (!vyd_build_fast_resume(e, source, selection, pieces))
    return false;
  // The caller's limits replace the build's zeros and unlimited connections.
  e["upload_rate_limit"] = limits.uploadLimit;
  e["download_rate_limit"] = limits.downloadLimit;
  e["max_connections"] = limits.connectionsLimit;
  out.clear();
  lt::bencode(std::back_inserter(out), e);
  // A stop set while encoding still gives false, though out already holds the bytes.
  return !stop_set(source);
}

void vyd_check_resume_params(const VydPieceSet &pieces, const VydResumeLimits &limits, lt::add_torrent_params &out)
{
  // Present and verified are both the checked set, as reading vyd_make_resume_data's bytes back
  // would give; uploads stay unlimited as in the built data.
  out.have_pieces = pieces;
  out.verified_pieces = pieces;
  out.upload_limit = limits.uploadLimit;
  out.download_limit = limits.downloadLimit;
  out.max_connections = limits.connectionsLimit;
  out.max_uploads = std::numeric_limits<int32_t>::max();
}

bool vyd_check_files(const VydResumeSource &source, const std::vector<uint8_t> &selection, VydPieceSet &pieces)
{
  const lt::torrent_info &torrent = *source.torrent;
  const lt::file_storage &fs = source.files;
  const size_t selectedCount = size_t(std::count_if(selection.begin(), selection.end(), [](uint8_t s) { return s != 0; }));
  const size_t entryCount = source.manifest ? source.manifest->files.size() : selection.size();
  vy_log("Checking %zu of %zu files...", selectedCount, entryCount);
  const int64_t start = vy_monotonic_ms();
  // Resized and then cleared, so every piece starts absent whatever the caller's set held.
  pieces.resize(torrent.num_pieces(), false);
  pieces.clear_all();
  if (source.progress)
    source.progress(0.0f);

  // Which files are there, and which pieces they need hashed.
  struct Job
  {
    int file;
    int first, last;
    bool exists;
    VyPath path;
  };
  std::vector<Job> jobs;
  std::vector<uint8_t> wantedFlags(size_t(torrent.num_pieces()), 0);
  const std::vector<int> indices = vyd_manifest_indices(fs);
  for (int i = 0; i < fs.num_files(); ++i)
  {
    // Polled every kVypStopEvery files, keeping a walk over many files cheap.
    if (size_t(i) % kVypStopEvery == 0 && stop_set(source))
      return false;
    if (fs.pad_file_at(lt::file_index_t(i)) || !is_selected(selection, indices[size_t(i)], i))
      continue;
    Job job{i, 0, -1, false, VyPath()};
    // An empty file has no pieces and gets no job.
    if (!vyd_file_pieces(fs, i, fs.file_size(lt::file_index_t(i)), job.first, job.last))
      continue;
    // A missing file still gets a job so that its pieces are cleared below; they are hashed only
    // when another file on disk needs them.
    job.exists = disk_path(source, i, job.path) && vy_exists(job.path);
    if (job.exists)
      for (int p = job.first; p <= job.last; ++p)
        wantedFlags[size_t(p)] = 1;
    jobs.push_back(std::move(job));
  }
  // wantedFlags merges pieces shared by neighbouring files, so each piece is hashed once, in
  // ascending order.
  std::vector<int> wanted;
  for (size_t p = 0; p < wantedFlags.size(); ++p)
    if (wantedFlags[p])
      wanted.push_back(int(p));

  // Pieces never hashed stay 0, that is unverified.
  std::vector<uint8_t> results(size_t(torrent.num_pieces()), 0);
  if (!hash_pieces(source, wanted, results))
    return false;

  // The files in order: a missing file clears the pieces it touches (also those an
  // earlier file shares with it); a file whose pieces all verify gets its size.
  for (const Job &job : jobs)
  {
    if (stop_set(source))
      return false;
    bool all = true;
    // Files go in torrent order, so a shared piece ends with the answer of the last file touching
    // it: a missing later file clears a piece an earlier file set.
    for (int p = job.first; p <= job.last; ++p)
    {
      const bool ok = job.exists && results[size_t(p)] != 0;
      if (ok)
        pieces.set_bit(lt::piece_index_t(p));
      else
        pieces.clear_bit(lt::piece_index_t(p));
      all = all && ok;
    }
    // A fully verified file is brought to its torrent size, since bytes past it belong to no
    // piece; if that fails its last piece is left absent so the file does not count as complete.
    if (job.exists && all && !vyd_truncate_file(job.path, fs.file_size(lt::file_index_t(job.file))))
      pieces.clear_bit(lt::piece_index_t(job.last));
  }
  const int64_t elapsed = vy_monotonic_ms() - start;
  // Example: 12345 ms is logged as 12.345 seconds.
  vy_log("Files checked for %u.%03u seconds", unsigned(elapsed / 1000), unsigned(elapsed % 1000));
  if (source.progress)
    source.progress(100.0f);
  return true;
}

bool vyd_check_update_pieces(const VydResumeSource &source, const std::vector<uint8_t> &selection,
  const std::vector<uint8_t> &fetch, const std::vector<uint8_t> &copied, VydPieceSet &pieces)
{
  // The check list is as long as the longest list; an entry flagged in fetch or copied is checked,
  // no other.
  const size_t entries = std::max({selection.size(), fetch.size(), copied.size()});
  std::vector<uint8_t> check(entries, 0);
  for (size_t m = 0; m < entries; ++m)
    check[m] = (m < fetch.size() && fetch[m]) || (m < copied.size() && copied[m]);
  if (!vyd_check_files(source, check, pieces))
    return false;
  const lt::file_storage &fs = source.files;
  const std::vector<int> indices = vyd_manifest_indices(fs);
  // Pass 0 marks every piece of a checked file; pass 1 sets the pieces of unchanged selected files
  // except marked ones. Example: piece 5 is shared by unchanged file A and checked file B that
  // failed: pass 0 marks 5, pass 1 skips it, and it stays absent. Unselected unchecked files set
  // nothing.
  std::vector<uint8_t> checkedPiece(size_t(std::max(0, fs.num_pieces())), 0);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < fs.num_files(); ++i)
    {
      const int m = indices[size_t(i)];
      if (m < 0 || size_t(m) >= entries)
        continue;
      const bool checked = check[size_t(m)] != 0;
      const bool unchanged = !checked && size_t(m) < selection.size() && selection[size_t(m)];
      int first = 0, last = -1;
      if ((pass == 0 ? !checked : !unchanged) ||
          !vyd_file_pieces(fs, i, fs.file_size(lt::file_index_t(i)), first, last))
        continue;
      for (int p = first; p <= last; ++p)
        if (pass == 0)
          checkedPiece[size_t(p)] = 1;
        else if (!checkedPiece[size_t(p)])
          pieces.set_bit(lt::piece_index_t(p));
    }
  return !stop_set(source);
}

bool vyd_read_resume_file(std::vector<char> &out, const VyPath &manifestPath, const VydResumeSource &source,
  const std::vector<uint8_t> &selection, const std::vector<uint8_t> &copied)
{
  const VyPath path = vyd_resume_path(manifestPath);
  if (!vy_exists(path))
    return false;
  std::vector<uint8_t> bytes;
  if (!vy_read_file(path, bytes))
  {
    vy_log("Couldn't load resume info from %s", path.c_str());
    return false;
  }
  const VydResumeVerdict verdict = vyd_check_resume_data(out, bytes.data(), bytes.size(), source, selection, copied);
  // Only data of another torrent, or bytes that are no dictionary, lose their file; unusable data
  // keeps it, and the caller checks by hand in both cases.
  if (verdict == VydResumeVerdict::rejected)
    vyd_remove_resume_file(manifestPath, false);
  return verdict == VydResumeVerdict::usable;
}

VydResumeVerdict vyd_check_resume_data(std::vector<char> &out, const uint8_t *data, size_t size,
  const VydResumeSource &source, const std::vector<uint8_t> &selection, const std::vector<uint8_t> &copied)
{
  lt::error_code ec;
  // Decode depth and token limits come from vyd_load_limits for this data size.
  const lt::load_torrent_limits limits = vyd_load_limits(size);
  const lt::bdecode_node node = lt::bdecode(lt::span<const char>(reinterpret_cast<const char *>(data), std::ptrdiff_t(size)),
    ec, nullptr, limits.max_decode_depth, limits.max_decode_tokens);
  if (ec || node.type() != lt::bdecode_node::dict_t)
  {
    // The library would refuse it at the start; refuse it here and check by hand.
    vy_log("Resume info rejected due to: %s", ec ? ec.message().c_str() : "not a dictionary");
    return VydResumeVerdict::rejected;
  }
  try
  {
    // lt::entry accessors throw on a wrong type, such as string() on an integer; the catch below
    // turns any such throw into unusable. Data without an "info-hash" passes the hash test; only a
    // differing one is rejected.
    lt::entry e(node);
    const lt::torrent_info &torrent = *source.torrent;
    // Data of another torrent (an older manifest at the same path) can never apply.
    if (const lt::entry *hash = e.find_key("info-hash"))
      if (hash->string() != info_hash_bytes(torrent))
      {
        vy_log("Resume info rejected due to: %s", "info-hash mismatch");
        return VydResumeVerdict::rejected;
      }
    // The mapped paths begin with the project folder's name, so the save path becomes the folder
    // above it, whatever path the data was written with.
    if (lt::entry *savePath = e.find_key("save_path"))
      *savePath = source.folder.getParent().str();

    const lt::entry *priorities = e.find_key("file_priority");
    const lt::entry *mapped = e.find_key("mapped_files");
    if (priorities)
    {
      const lt::entry::list_type &prio = priorities->list();
      // Without "mapped_files" (the library leaves it out when no file was renamed)
      // the priorities stand in the torrent's file order.
      std::vector<std::string> paths;
      if (mapped)
      {
        const lt::entry::list_type &names = mapped->list();
        if (names.size() != prio.size())
        {
          vy_log("Wrong resume: file priority and path arrays size mismatch");
          return VydResumeVerdict::unusable;
        }
        for (const lt::entry &n : names)
          paths.push_back(n.string());
      }
      else
      {
        for (int i = 0; i < source.files.num_files() && size_t(i) < prio.size(); ++i)
          paths.push_back(source.files.pad_file_at(lt::file_index_t(i)) ? std::string()
                                                                          : source.files.file_path(lt::file_index_t(i)));
      }
      // The first manifest entry of each path, found without case; one lookup per
      // listed file keeps this linear for games of many files.
      std::map<VyPath, size_t, VyPathLessNoCase> entryOf;
      if (const VypManifest *manifest = source.manifest)
        for (size_t m = 0; m < manifest->files.size(); ++m)
          entryOf.emplace(manifest->files[m].path, m);
      for (size_t k = 0; k < paths.size(); ++k)
      {
        if (paths[k].empty())
          continue;
        // Mapped paths begin with a top folder, which is stripped before the lookup; a path of one
        // part is looked up whole. Paths of no manifest entry, and padding, are skipped.
        const VyPath rest = VyPath(paths[k]).stripFirstPart();
        const auto found = entryOf.find(rest.empty() ? VyPath(paths[k]) : rest);
        if (found == entryOf.end())
          continue;
        const size_t m = found->second;
        const bool inResume = prio[k].integer() != 0;
        const bool now = m < selection.size() && selection[m] != 0;
        // One file whose wanted state differs from the data's makes all of it unusable, since the
        // data's pieces and priorities belong to another selection.
        if (inResume != now)
        {
          vy_log("File %s resume info priority mismatch (%s vs %s in resume)", source.manifest->files[m].path.c_str(),
            now ? "download" : "skip", inResume ? "download" : "skip");
          return VydResumeVerdict::unusable;
        }
      }
    }

    // Files put in place since the data was written, and files whose size or time is no
    // longer what the data recorded, count only with verified pieces.
    std::vector<uint8_t> recheck = copied;
    // recheck starts as the caller's copied flags and gains every changed file.
    changed_since_written(e, source, selection, recheck);
    if (std::any_of(recheck.begin(), recheck.end(), [](uint8_t c) { return c != 0; }))
    {
      const std::vector<uint8_t> &copied = recheck;
      VydPieceSet checked;
      // A stop during this check also makes the data unusable.
      if (!vyd_check_files(source, copied, checked))
        return VydResumeVerdict::unusable;
      lt::entry &flagsEntry = e["pieces"];
      // A missing or non-string "pieces" becomes all absent; the string is cut or padded to the
      // piece count.
      std::string flags = flagsEntry.type() == lt::entry::string_t ? flagsEntry.string() : std::string();
      flags.resize(size_t(torrent.num_pieces()), '\0');
      std::vector<uint8_t> touched(flags.size(), 0);
      const std::vector<int> indices = vyd_manifest_indices(source.files);
      for (int i = 0; i < source.files.num_files(); ++i)
      {
        const int m = indices[size_t(i)];
        int first = 0, last = -1;
        if (m < 0 || size_t(m) >= copied.size() || !copied[size_t(m)] ||
            !vyd_file_pieces(source.files, i, source.files.file_size(lt::file_index_t(i)), first, last))
          continue;
        // Only pieces of rechecked files are overwritten, 3 for verified and 0 otherwise; a piece
        // one shares with another file takes the check's answer, other pieces keep the data's.
        for (int p = first; p <= last; ++p)
        {
          touched[size_t(p)] = 1;
          flags[size_t(p)] = checked.get_bit(lt::piece_index_t(p)) ? 3 : 0;
        }
      }
      flagsEntry = flags;
      // Partly downloaded blocks of those pieces belong to the replaced file.
      if (lt::entry *unfinished = e.find_key("unfinished"))
      {
        lt::entry::list_type kept;
        for (const lt::entry &u : unfinished->list())
        {
          // An entry without a piece key reads as -1 and is kept.
          const lt::entry *piece = u.find_key("piece");
          const int64_t p = piece ? piece->integer() : -1;
          if (p >= 0 && size_t(p) < touched.size() && touched[size_t(p)])
            continue;
          kept.push_back(u);
        }
        *unfinished = std::move(kept);
      }
    }

    // The library counts blocks still being written as on disk, and it grows a file to
    // its full size before it writes any of it. A partly done piece with a file still
    // shorter than that (one a failed grow left empty, or one not yet made when the
    // process ended) holds blocks that were never written: the library would hash them
    // from past the file's end and fail with a disk error. Such pieces are fetched again.
    if (lt::entry *unfinished = e.find_key("unfinished"); unfinished && unfinished->type() == lt::entry::list_t)
    {
      const VyPath root = source.folder.getParent();
      const lt::file_storage &fs = source.files;
      std::vector<int> indices;
      lt::entry::list_type kept;
      for (const lt::entry &u : unfinished->list())
      {
        // Entries that are no dictionary or have no integer piece, or a piece out of range, are
        // kept as they are.
        const lt::entry *piece = u.type() == lt::entry::dictionary_t ? u.find_key("piece") : nullptr;
        const int64_t p = piece && piece->type() == lt::entry::int_t ? piece->integer() : -1;
        bool written = true;
        if (p >= 0 && p < fs.num_pieces())
        {
          // Built only on the first usable entry, so data without unfinished pieces costs nothing
          // here.
          if (indices.empty())
            indices = vyd_manifest_indices(fs);
          const lt::piece_index_t index(static_cast<int>(p));
          // Walks every file the piece spans; one selected file shorter than its torrent size
          // drops the piece.
          for (const lt::file_slice &slice : fs.map_block(index, 0, fs.piece_size(index)))
          {
            const int m = indices[size_t(static_cast<int>(slice.file_index))];
            // Padding and files not downloaded (their blocks go to the part file) have
            // nothing of their own on disk.
            if (fs.pad_file_at(slice.file_index) || m < 0 || size_t(m) >= selection.size() || !selection[size_t(m)])
              continue;
            if (vy_file_size(root.join(fs.file_path(slice.file_index))) < fs.file_size(slice.file_index))
            {
              written = false;
              break;
            }
          }
        }
        if (written)
          kept.push_back(u);
        else
          vy_log("Partly downloaded piece %lld left out of resume info: its file is not full size", (long long)p);
      }
      *unfinished = std::move(kept);
    }

    out.clear();
    // Re-encoded with every change made above; out is written only for usable data.
    lt::bencode(std::back_inserter(out), e);
    return VydResumeVerdict::usable;
  }
  catch (const std::exception &ex)
  {
    vy_log("LT error: %s", ex.what());
    return VydResumeVerdict::unusable;
  }
}

bool vyd_write_resume_file(const VyPath &manifestPath, const lt::add_torrent_params &params,
  const lt::file_storage *files)
{
  const VyPath path = vyd_resume_path(manifestPath);
  try
  {
    // Any exception from building or encoding ends in false with nothing written.
    lt::entry e = lt::write_resume_data(params);
    if (files)
      e["file sizes"] = disk_stamps(*files, VyPath(params.save_path));
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), e);
    if (!vy_replace_file(path, buffer.data(), buffer.size()))
      return false;
    vy_log("Resume info has been saved into %s", path.c_str());
    return true;
  }
  catch (const std::exception &ex)
  {
    vy_log("LT error: %s", ex.what());
    return false;
  }
}

void vyd_remove_resume_file(const VyPath &manifestPath, bool message)
{
  const VyPath path = vyd_resume_path(manifestPath);
  if (!vy_exists(path))
    return;
  // A failed delete is always logged; `message` only adds a line on success.
  if (!vy_delete_file(path))
    vy_log("Couldn't remove file %s", path.c_str());
  else if (message)
    vy_log("Obsolete resume info has been removed");
}

bool vyd_resume_params(const std::vector<char> &data, const lt::torrent_info &torrent, lt::add_torrent_params &out,
  std::string &error)
{
  lt::error_code ec;
  // Decode limits scale with the data size, as when the data is checked.
  lt::add_torrent_params p =
    lt::read_resume_data(lt::span<const char>(data.data(), std::ptrdiff_t(data.size())), ec, vyd_load_limits(data.size()));
  if (ec)
  {
    error = ec.message();
    return false;
  }
  // Compared only when both have a v1 hash; otherwise the data passes this test.
  if (torrent.info_hashes().has_v1() && p.info_hashes.has_v1() && p.info_hashes.v1 != torrent.info_hashes().v1)
  {
    error = "info-hash mismatch";
    return false;
  }
  // A longer bitfield is cut to the torrent's piece count; a shorter one stays as read.
  if (p.have_pieces.size() > torrent.num_pieces())
    p.have_pieces.resize(torrent.num_pieces());
  out.have_pieces = std::move(p.have_pieces);
  out.verified_pieces = std::move(p.verified_pieces);
  out.unfinished_pieces = std::move(p.unfinished_pieces);
  // File priorities the caller has already set win over the data's.
  if (out.file_priorities.empty())
    out.file_priorities = std::move(p.file_priorities);
  out.upload_limit = p.upload_limit;
  out.download_limit = p.download_limit;
  out.max_connections = p.max_connections;
  out.max_uploads = p.max_uploads;
  out.total_uploaded = p.total_uploaded;
  out.total_downloaded = p.total_downloaded;
  out.active_time = p.active_time;
  out.finished_time = p.finished_time;
  out.seeding_time = p.seeding_time;
  out.added_time = p.added_time;
  out.completed_time = p.completed_time;
  return true;
}
