// File-system functions of the updater library: whole-file reading and writing,
// temporary and unique names, standard folders, file facts, copying, moving, deleting,
// folder creation and the glob-based folder search. Nothing throws: results are
// booleans, sizes, or empty paths and sets; failures are logged through vy_log.
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

using VyPathSet = std::set<VyPath, VyPathLessNoCase>;

// Reading and writing.
bool vy_read_file(const VyPath &path, std::vector<uint8_t> &bytes);
// Reads a file that must be a regular file of at most max_bytes, refused before a byte is
// read otherwise: a FIFO, device or socket would block or never end, and an endless or
// huge file would exhaust memory. Links are followed. On failure errno holds the open or
// read error; notRegular and tooLarge leave it alone.
enum class VyReadResult
{
  ok,
  failed,
  notRegular,
  tooLarge,
};
VyReadResult vy_read_regular_file(const VyPath &path, uint64_t max_bytes, std::vector<uint8_t> &bytes);
// Replaces the file as a whole: the bytes go to a new file in the same folder, which is
// flushed and renamed over the target, so the target is never left half written.
bool vy_write_file(const VyPath &path, const std::vector<uint8_t> &bytes);
bool vy_write_string_file(const VyPath &path, const std::string &text);
// The same, but the name itself gets the new file: a symbolic link in its place is
// replaced, never followed, and another hard link of the old file keeps the old bytes.
// For files of the program's own that nobody else should be able to redirect.
bool vy_replace_file(const VyPath &path, const void *data, size_t len);

// Names and standard folders.
VyPath vy_temp_folder(); // "TMPDIR", else /var/tmp
VyPath vy_temp_path(const std::string &name);
// A free name of 8 random lower-case letters in the temporary folder. The name is not
// reserved; files that may hold secrets go through VyTempHolder instead.
VyPath vy_unique_temp_path();
VyPath vy_unique_name(const VyPath &path); // path + ".%d" that does not exist
VyPath vy_current_folder();
VyPath vy_executable_path();
VyPath vy_home_folder();

// Facts.
bool vy_exists(const VyPath &path);
bool vy_is_writable(const VyPath &path);
bool vy_is_folder(const VyPath &path);
bool vy_folder_exists(const VyPath &path);
int64_t vy_file_size(const VyPath &path); // -1 when stat fails
int64_t vy_file_mtime(const VyPath &path); // 0 when stat fails
bool vy_set_file_mtime(const VyPath &path, int64_t mtime);
uint64_t vy_free_space(const VyPath &path); // bytes available to this user; 0 on failure

// Changes.
bool vy_change_folder(const VyPath &path);
bool vy_create_folder(const VyPath &path);
bool vy_create_folders(const VyPath &path);
bool vy_remove_folder(const VyPath &path);
bool vy_delete_file(const VyPath &path);
// What vy_open_regular answers when something other than a regular file (a FIFO, socket,
// device or folder) stands at the path.
constexpr int kVyNotRegularFile = -(1 << 16);
// Opens `path` with `flags` (O_NONBLOCK, O_NOCTTY and O_CLOEXEC added, a file it creates
// made 0666) and keeps it only when it is a regular file: a FIFO without its other end, a
// socket, a device or a terminal is never waited on, read or written. The descriptor
// (blocking again), kVyNotRegularFile, or -errno.
int vy_open_regular(const VyPath &path, int flags);
// The check of vy_open_regular on a descriptor opened non-blocking by other means: the
// descriptor, blocking again, or kVyNotRegularFile or -errno (it is closed then).
int vy_keep_if_regular(int fd);
// Copies a regular file over a regular file (or a new one); a FIFO, socket or device at
// either end is refused at once, never waited on.
bool vy_copy_file(const VyPath &source, const VyPath &target, bool create_folders);
bool vy_move_file(const VyPath &source, const VyPath &target, bool create_folders);
// Deletes the files and folders under `folder` (names starting with '.' excepted, as
// the '*' of a search skips them), then the folder itself unless keep_root is set.
// Symbolic links are removed themselves, never followed.
bool vy_delete_tree(const VyPath &folder, bool keep_root);

// Search. `mask` is a glob pattern below `folder` (it may hold '/'); the folder part is
// always taken literally. include/exclude are bit masks tested against st_mode: at
// least one include bit and no exclude bit must be present.
void vy_search(VyPathSet &result, const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, mode_t include, mode_t exclude, bool recursive,
  VyPathSet *visited = nullptr);
VyPathSet vy_find_files(const VyPath &folder, const std::string &mask, bool recursive);
VyPathSet vy_find_folders(const VyPath &folder, const std::string &mask, bool recursive);
VyPathSet vy_find_files_except(const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, bool recursive);
VyPathSet vy_find_folders_except(const VyPath &folder, const std::string &mask,
  const std::set<std::string> &exclusions, bool recursive);
bool vy_is_folder_empty(const VyPath &folder);
