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
// So the library itself reads every element of the manifest's paths, and each must come
// back as it went in, rather than being checked against a list of characters that may
// fall behind the library. The library builds a file's path from its elements one by
// one; when each element is kept, the path is the manifest's (files that would then
// collide are refused by the manifest's own rules, vydEntryNames.h).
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
#include <vector>

class VydStoredNames
{
public:
  // Notes one element of the path of the caller's file number `file` (kept for the
  // message). Elements that differ only in ASCII letter case are read once: the library
  // treats such names alike, and two of them in one folder would be renamed apart.
  void add(std::string_view element, size_t file);
  // Has the library read the elements noted. Empty when it keeps each as it is;
  // otherwise why not, naming the first file that holds an element it changes:
  // "Refused file <name(file)>: the torrent library stores "<element>" in its path as
  // "<what it stores>"".
  std::string problem(const std::function<std::string(size_t)> &name) const;

private:
  struct Element
  {
    size_t offset; // in text
    size_t length;
    uint64_t hash; // of the element in lower case
    size_t file;   // the first file holding it
  };
  std::string_view textOf(const Element &e) const { return std::string_view(text).substr(e.offset, e.length); }
  void place(uint32_t index);

  std::string text;             // the distinct elements, one after the other
  std::vector<Element> elements; // in the order they were first met
  std::vector<uint32_t> slots;  // open-addressed set: index in elements + 1; 0 is free
};
