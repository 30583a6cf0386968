// Fast-resume data of a download: the hand check of the project's files piece by piece,
// the resume dictionary built from its result, the ".resume" side file that keeps the
// torrent library's own resume data between runs, and the add parameters made from
// either.
//
// The dictionary is the library's resume format as read_resume_data reads it: the
// "pieces" string says which pieces are present (the library then does not check them
// again), "file_priority" which files are wanted, "mapped_files" where they live.
#pragma once

#include "vyplex/base/vyPath.h"
#include "vypManifest.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bitfield.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VyEvent;

// The torrent's file list with its top folder replaced by the project folder's name:
// the files live inside the project folder whatever the torrent calls its top folder.
lt::file_storage vyd_map_torrent_files(const lt::torrent_info &torrent, const VyPath &projectFolder);

// What the resume functions work on: one download's torrent and files.
struct VydResumeSource
{
  VyPath folder;                                  // the project folder
  std::shared_ptr<const lt::torrent_info> torrent; // built from the manifest
  lt::file_storage files;                          // vyd_map_torrent_files of the torrent
  const VypManifest *manifest = nullptr;           // its entries (no pad files)
  VyEvent *stop = nullptr;                         // the action's stop event (may be null)
  std::function<void(float)> progress;             // percent, called on the caller's thread
  unsigned threads = 0;                            // hash check threads; 0: every core
};

// The limits the download puts into the data it builds.
struct VydResumeLimits
{
  int32_t uploadLimit = 0;         // bytes per second, 0 unlimited
  int32_t downloadLimit = 0;       // bytes per second, 0 unlimited
  int32_t connectionsLimit = 200;  // the session's connections_limit
};

using VydPieceSet = lt::typed_bitfield<lt::piece_index_t>;

// The manifest entry index of every torrent file (pad files: -1).
std::vector<int> vyd_manifest_indices(const lt::file_storage &files);
// The first and last piece of a file's first `length` bytes (clamped to the file's
// size); false for an empty range.
bool vyd_file_pieces(const lt::file_storage &files, int file, int64_t length, int &first, int &last);

// Builds the dictionary. selection: one flag per manifest entry. An empty piece set is
// replaced by the pieces of every selected file that is on disk (by its size there).
// False when the stop event was set during the walk.
bool vyd_build_fast_resume(lt::entry &out, const VydResumeSource &source, const std::vector<uint8_t> &selection,
  VydPieceSet &pieces);
// Builds, puts the limits in and encodes. False when the build failed or the stop
// event is set.
bool vyd_make_resume_data(std::vector<char> &out, const VydResumeSource &source, const std::vector<uint8_t> &selection,
  VydPieceSet pieces, const VydResumeLimits &limits);

// The add parameters the resume data of a hand check gives the library (what
// vyd_resume_params reads from vyd_make_resume_data's bytes: the checked pieces as present
// and verified, the limits), set without encoding the data and reading it back, which for
// a game of a million files takes seconds that no stop can cut short.
void vyd_check_resume_params(const VydPieceSet &pieces, const VydResumeLimits &limits, lt::add_torrent_params &out);

// The hand check: hashes every piece of every selected file on disk, on every core,
// and fills `pieces` (present = verified). A file whose pieces all verify is brought to
// the torrent's size; a file that is missing leaves its pieces absent. False when the
// stop event was set.
bool vyd_check_files(const VydResumeSource &source, const std::vector<uint8_t> &selection, VydPieceSet &pieces);

// The piece set of an update. Files flagged in `fetch` (changed) and in `copied` (put
// in place from another install) are checked by hand; every other selected file is the
// unchanged previous version and counts as present, except the pieces it shares with a
// checked file, which keep the check's answer. A copy counts only with verified pieces.
// False when the stop event was set.
bool vyd_check_update_pieces(const VydResumeSource &source, const std::vector<uint8_t> &selection,
  const std::vector<uint8_t> &fetch, const std::vector<uint8_t> &copied, VydPieceSet &pieces);

// Reads the ".resume" file of the manifest back: checks it against the torrent and the
// selection, points it at the project's save path and, for the torrent files flagged in
// `copied` (files put in place from another install since the data was written) and the
// selected files whose size or time on disk differs from what the data recorded (or
// that it records none for: data written before the record was kept), checks their
// pieces by hand so that they count as present only when they verify. False when there
// is no usable data (the caller then checks by hand).
bool vyd_read_resume_file(std::vector<char> &out, const VyPath &manifestPath, const VydResumeSource &source,
  const std::vector<uint8_t> &selection, const std::vector<uint8_t> &copied = {});
enum class VydResumeVerdict
{
  usable,   // out holds the data to start with
  unusable, // does not fit the selection or is malformed inside: check by hand
  rejected, // not resume data of this torrent: check by hand and drop the file
};
// The checks of vyd_read_resume_file on bytes already read.
VydResumeVerdict vyd_check_resume_data(std::vector<char> &out, const uint8_t *data, size_t size,
  const VydResumeSource &source, const std::vector<uint8_t> &selection, const std::vector<uint8_t> &copied = {});
// Writes the library's resume data into the ".resume" file. With the torrent's files
// (as mapped, below params.save_path) it records the size and time each has on disk now
// ("file sizes", a [size, time] pair per torrent file): reading the data back trusts its
// pieces only for the files that still have them.
bool vyd_write_resume_file(const VyPath &manifestPath, const lt::add_torrent_params &params,
  const lt::file_storage *files = nullptr);
// Deletes the ".resume" file when it exists.
void vyd_remove_resume_file(const VyPath &manifestPath, bool message);

// The add parameters carried by resume data (built or read back), for the torrent:
// the present pieces, unfinished blocks, file priorities and limits. The torrent
// description, save path and the torrent flags are the caller's. False, with the
// library's message, when the data is not resume data of this torrent.
bool vyd_resume_params(const std::vector<char> &data, const lt::torrent_info &torrent, lt::add_torrent_params &out,
  std::string &error);
