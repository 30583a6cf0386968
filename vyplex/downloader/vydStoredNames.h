// The names under which the torrent library stores a manifest's files.
//
// The library reads a torrent's file names its own way: it drops what it will not keep
// in a path element (a '/' or '\' inside one, some Unicode direction marks), replaces
// what it cannot use (an empty element, text that is not UTF-8, control characters),
// shortens long elements and renames files whose paths then collide. A file stored under
// another name than the manifest gives is never where the checks look: the download
// fetches the other name from the seed, says done, and every check then reports the file
// broken.
//
// So the library itself reads the manifest: its decoder finds the torrent's file list
// and each file's path elements as the library takes them (the first of two equal keys,
// "path.utf-8" before "path", "attr" for padding), which must be the manifest's own
// reading, and its torrent reader then reads every element, which must come back as it
// went in, rather than being checked against a list of characters that may fall behind
// the library. The library builds a file's path from its elements one by one; when each
// element is kept, the path is the manifest's (files that would then collide are refused
// by the manifest's own rules, vydEntryNames.h).
//
// The library is not handed the manifest's torrent as it stands: it files every path
// into a table of folders that it searches from end to end for each file, so a torrent of
// many folders takes time that grows with their square (40,000 files in folders of their
// own take seconds). It reads one torrent made of the distinct elements instead, one
// file each, all in one folder: a single pass over the names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// data, size: the whole manifest. given(k), for k below count: the manifest's own path
// (below the torrent's top folder) of the k-th file of the torrent that is not padding.
// Empty when the library stores each of them under that path; otherwise why not,
// naming the file ("Refused file <path>: ...").
std::string vyd_stored_name_problem(const uint8_t *data, size_t size, size_t count,
  const std::function<std::string_view(size_t)> &given);
