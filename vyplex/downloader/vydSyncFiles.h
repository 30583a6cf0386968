// Bringing what a download wrote to the disk before it says it is done.
//
// The fast check takes a file for complete from its size and time alone. A download that
// reported done while its data still sat in the page cache could, after a power cut,
// leave files of the right size (and, once their times are set, the right time) holding
// zeros. So the files written are synced first, then every folder from theirs up to the
// project folder (their names), and only then is the resume data dropped and done said.
#pragma once

#include "vyplex/base/vyPath.h"

struct VydPathError;

#include <functional>
#include <vector>

// Syncs each file's data (writeback of all of them is started first, then each is waited
// for), then every folder between a file and `root` (both included; `root` itself when a
// file lies directly in it). A file that does not exist is skipped (nothing of it is in
// the cache). False when a sync failed; the failed path is logged. Many files have their
// data waited for one by one and everything else committed by one sync of the file
// system that holds `root`, which costs one journal commit instead of one per file.
// `failed`, when given, receives the first path whose sync failed and the errno.
bool vyd_sync_files(const std::vector<VyPath> &files, const VyPath &root, VydPathError *failed = nullptr);

// Starts the writeback of a file's dirty pages without waiting for it: a file the
// download has completed is on its way to the disk while the rest comes in, so the sync
// at the end finds little left to write. Nothing happens when the file cannot be opened.
void vyd_start_writeback(const VyPath &file);

// Called after each successful sync of a file or a folder with its path, on the thread
// that syncs (tests watch the order of syncs and completion; null: none).
void vyd_set_sync_hook(std::function<void(const VyPath &path)> hook);
