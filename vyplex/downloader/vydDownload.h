// VydProject::Download: the project action that brings the project's files to what its
// manifest describes over BitTorrent with HTTP web seeds. It adds the manifest's torrent
// (files mapped into the project folder) paused to the root's session, sets priorities,
// web seeds, trackers and forced peers, resumes it and polls it every 50 ms until the
// action is stopped; the torrent's alerts reach it through the root's alert router.
// Completion runs the final steps per content pack and for the whole torrent.
#pragma once

#include "vyplex/base/vyEvent.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/base/vyTimer.h"
#include "vyplex/downloader/vydAlertRouter.h"
#include "vyplex/downloader/vydHousekeeping.h"
#include "vyplex/downloader/vydNetStatus.h"
#include "vyplex/downloader/vydPackPieces.h"
#include "vyplex/downloader/vydProjectAction.h"

#include <libtorrent/bitfield.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class VydStorage;
class VydDownloadStats;
class VydPeerBalancer;
class VydTorrentSeeds;

class VydProject::Download : public VydProject::Action, public VydDownloadInfo
{
public:
  using PackSet = std::set<std::string, VyNoCaseLess>;

  // Bound of every wait for a pause, resume data or a removal: after it the torrent's
  // status is read again and the wait ends (an alert the library dropped never hangs).
  static constexpr int32_t kConfirmWaitMs = 5000;
  int32_t confirmWaitMs = kConfirmWaitMs;

  Download(VydProject *project, VydStorage *storage);
  Download(VydProject *project, VydStorage *storage, const std::string &name);
  ~Download() override;

  void *queryType(int32_t id) override;
  bool init() override;
  void run() override;
  void addPeer(const Peers &peers) override;
  void pause() override;
  void resume() override;
  bool isPaused() override;
  void setPackPriority(const std::string &pack, int32_t priority) override;
  bool unpackEntry(zip_file_t *entry, const VyPath &destination, const zip_stat_t &st, int32_t unpackType) override;
  void stopped() override;
  virtual bool getResumeData(std::vector<char> &out);
  virtual int stateBeforeResume() { return lt::torrent_status::checking_files; }

  // VydDownloadInfo
  void fillNetStatus(VydNetStatus &status) override { getNetStatus(status); }
  IVyplex2DownloaderPeers *makePeers() override { return getPeers(); }

  bool startTorrent();
  void mapFiles();
  void pauseTorrent(bool wait);
  void removeTorrent();
  void saveResumeData(bool wait);
  bool waitForEvent(VyEvent &event, int32_t timeoutMs);
  void processAlerts();
  void handleAlert(const VydAlertCopy &alert);
  void updateNetStatus(const lt::torrent_status &status);
  void getNetStatus(VydNetStatus &out);
  IVyplex2DownloaderPeers *getPeers();
  void connectForcedPeers(const Peers &peers);
  void addTrackers(int list);
  void skipUnselectedFiles();
  void buildFilePriorities(std::vector<lt::download_priority_t> &out);
  size_t manifestIndexOf(int torrentIndex);
  int torrentIndexOf(size_t entryIndex);
  void reportError(int32_t code);
  // reportError for a failure on a path: the path becomes the project's error text (as a
  // file error's file does) and what stands in the way with the system's reason is logged
  // (vyd_note_path_error).
  void reportPathError(int32_t code, const VydPathError &failure);
  // What stands where a file the torrent could not open belongs, as a look at it finds it
  // now; the system's reason alone says less (a link met is "Too many levels of symbolic
  // links", a FIFO refused "Invalid argument").
  VydObstacle obstacleAt(const VyPath &file, int error);
  // Whether every selected file is what the download made of it (VydGameFileCheck); an
  // error naming the first that is not, otherwise.
  bool filesWhole();
  void onFileCompleted(int torrentIndex, bool checked);
  void finishPacks();
  bool finishPack(const std::string &pack);
  void finishTorrent();
  bool finishInstall();
  VydStrings *listFilesToUpdate();
  void announceFilesToUpdate();
  float downloadProgress(const lt::torrent_status &status) const;
  void removeResumeFile(bool message);
  // Brings the files of the given manifest entries that a download wrote (their time is
  // not yet the manifest's, or they were copied from another installation by this
  // action) and their folders to the disk. False, with a disk error reported, when a sync
  // failed: the files are then not known to be on disk and nothing may say they are done.
  bool syncWrittenFiles(const std::vector<size_t> &entries);
  // The entry's file was put in place from another installation by this action.
  virtual bool copiedEntry(size_t entry) const;
  // Writes the library's resume data to the ".resume" file. The library counts blocks
  // still being written as on disk; once a write has failed some of them never get
  // there, so from then on the partly done pieces are left out (fetched again).
  void writeResumeFile(const lt::add_torrent_params &params);
  // Full paths of the torrent's files (padding files included): the save root joined
  // with each mapped torrent path; cut short when the action is stopped.
  std::vector<VyPath> torrentFilePaths();

  std::shared_ptr<lt::torrent_info> torrentInfo;
  // The torrent as built from the manifest, before its files were mapped.
  std::shared_ptr<const lt::torrent_info> originalInfo;
  bool seedMode = false;
  bool finishSeen = false;
  bool downloadSeen = false;
  lt::file_storage fileStorage;
  lt::torrent_handle handle;
  VyEvent resumeSaved;
  VyEvent torrentRemoved;
  VyEvent pauseSettled;
  VyEvent pauseRequested;
  VyTimer tick;
  bool complete = false;
  VyEvent torrentResumed;
  bool awaitResumedState = false;
  // A state change of the library's own has reached this action.
  bool stateChangeSeen = false;
  PackSet finishedPacks;
  PackSet pendingPacks;
  PackSet packsDoneDuringFlush;
  int32_t unpackErrorCode = VY2_ERROR_UNPACKING_ARCHIVE;
  VydStorage *storage;
  // Work on the project's files around the torrent: writable attributes, copies from
  // other installations, write permission checks, file times and the clean-up.
  VydHousekeeping housekeeping;
  VyPathSet *collectedPaths = nullptr;
  std::atomic<int64_t> bytesToDownload{0};
  bool globalTrackersAdded = false;
  // The pieces the torrent was added with (from resume data or the hand check), when
  // the library took them as they are: the files to fetch are those missing then,
  // however far the download got before the action thread came to list them.
  lt::typed_bitfield<lt::piece_index_t> startPieces;
  bool startPiecesKnown = false;
  // A write of the torrent's files has failed (a file error alert came).
  bool writesFailed = false;
  // The resume data last written to the ".resume" file.
  std::shared_ptr<lt::add_torrent_params> lastResume;
  // Per torrent file index t: the non-padding files before it (manifestIndexOf).
  std::vector<size_t> nonPadBefore;
  // Per manifest entry: its torrent file index, -1 past the torrent's files (torrentIndexOf).
  std::vector<int> torrentOfEntry;
  // The pieces of the packs a completed file belongs to, with how far each is present.
  VydPackPieces packPieces;
  // The torrent's present pieces, read at most once for the alerts taken together (see
  // presentPieces).
  lt::typed_bitfield<lt::piece_index_t> piecesRead;
  bool piecesReadValid = false;
  bool piecesReadScope = false;
  // The present pieces for a pack check: within one take of alerts (or one listing of
  // the files to fetch) the pieces read first stand for the rest. A file's completion
  // alert is posted once its pieces are present, so a read made after the alerts were
  // taken (or after the listing read the pieces) already holds every piece they tell of.
  const lt::typed_bitfield<lt::piece_index_t> &presentPieces();

protected:
  // The record the action thread refreshes and other threads copy.
  std::mutex netMutex;
  VydNetStatus netStatus;

  // The handle as other threads (the project's queries) see it.
  lt::torrent_handle currentHandle();

private:
  lt::torrent_status readStatus(lt::status_flags_t flags);
  // Guards `handle` between the action thread, which sets it, and the threads that
  // query the download.
  std::mutex handleMutex;
  // Guards the read and write back of the torrent's file priorities.
  std::mutex priorityMutex;
  std::unique_ptr<VydTorrentSeeds> seeds;
  std::unique_ptr<VydPeerBalancer> balancer;
  std::unique_ptr<VydDownloadStats> stats;
  bool registered = false;
};

// Lists the process's open descriptors the way the download logs them when it runs out
// of descriptors: "Too many open files (%d files)" then one line per descriptor. The
// descriptors come from /proc/self/fd, socket ports from /proc/net/tcp and tcp6.
std::vector<std::string> vyd_descriptor_report();
