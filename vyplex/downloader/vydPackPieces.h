// VydPackPieces: the pieces each content pack's files lie in, and how far each pack is
// known to be present.
//
// A pack is done once every piece of its files is present. The torrent only gains
// pieces while it downloads, so each pack keeps a cursor at its first piece not yet seen
// present and a check goes on from there: all the checks of one download together look
// at each piece of a pack once, however many of its files complete one by one.
#pragma once

#include "vyplex/base/vyNoCase.h"

#include <libtorrent/bitfield.hpp>
#include <libtorrent/file_storage.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

class VydPackPieces
{
public:
  // Whether the pack's pieces are recorded (addPack was called for it).
  bool known(const std::string &pack) const { return packs.count(pack) != 0; }
  // Records the pieces of the pack's files (torrent file indices; empty files have none).
  void addPack(const std::string &pack, const lt::file_storage &files, const std::vector<int> &torrentFiles);
  // True when every piece of the pack is set in `have` (a pack without pieces is done;
  // a pack never added is not). Moves the pack's cursor past the pieces found present.
  bool complete(const std::string &pack, const lt::typed_bitfield<lt::piece_index_t> &have);

private:
  struct Pack
  {
    std::vector<std::pair<int, int>> ranges; // first and last piece, sorted, disjoint
    size_t range = 0;                        // the cursor: range and piece in it
    int piece = 0;
  };
  std::map<std::string, Pack, VyNoCaseLess> packs;
};
