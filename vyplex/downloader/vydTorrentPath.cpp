/*
 * Strips the torrent's name from a file path; a bare name stays whole.
 */
#include "vyplex/downloader/vydTorrentPath.h"

VyPath vyd_torrent_relative_path(const lt::file_storage &files, lt::file_index_t file)
{
  VyPath path(files.file_path(file));
  VyPath rest = path.stripFirstPart();
  return rest.empty() ? path : rest;
}
