// What the fast-resume tests share: torrents of any file layout built with their files on disk
// (pad files anywhere), a game installed from a fixture with its manifest record, torrent and
// resume source, byte flips to damage a file, and a piece set written as a string of 0s and 1s.
#pragma once

#include "manifestTestUtil.h"
#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/downloader/vydFastResume.h"

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

// One file of a torrent built for a test: a pad file (zeros, never on disk) or a real
// file with generated content.
struct CraftFile
{
  std::string path; // below the torrent's top folder
  int64_t size;
  bool pad = false;
};

// A torrent of any file layout (pad files anywhere), with its files written below
// folder under their own paths.
struct CraftedTorrent
{
  std::shared_ptr<lt::torrent_info> info;
  std::vector<std::string> contents; // per file; empty for pad files

  CraftedTorrent(const std::vector<CraftFile> &files, int pieceLength, const VyPath &folder)
  {
    lt::file_storage fs;
    std::string all;
    for (const CraftFile &f : files)
    {
      fs.add_file("game/" + f.path, f.size, f.pad ? lt::file_storage::flag_pad_file : lt::file_flags_t{});
      std::string content = f.pad ? std::string() : vyd_fixture_content(f.path, f.size);
      all += f.pad ? std::string(size_t(f.size), '\0') : content;
      if (!f.pad)
      {
        VyPath target = folder.join(f.path);
        vy_create_folders(target.getParent());
        vy_write_string_file(target, content);
      }
      contents.push_back(std::move(content));
    }
    fs.set_piece_length(pieceLength);
    fs.set_num_pieces(int((fs.total_size() + pieceLength - 1) / pieceLength));
    lt::create_torrent ct(fs, pieceLength, lt::create_torrent::v1_only);
    for (int p = 0; p < fs.num_pieces(); ++p)
    {
      const size_t start = size_t(p) * size_t(pieceLength);
      const size_t len = std::min(size_t(pieceLength), all.size() - start);
      ct.set_hash(lt::piece_index_t(p), lt::hasher(all.data() + start, int(len)).final());
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
  }
};

// Overwrites one byte of a file in place.
inline void flip_byte(const VyPath &path, int64_t offset)
{
  std::fstream f(path.str(), std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  f.get(c);
  f.seekp(offset);
  f.put(char(c ^ 0x5a));
}

// A game installed from a fixture: the manifest, its record, the torrent and the
// resume source over the project folder.
struct InstalledGame
{
  TempFolder temp;
  VyPath folder;
  VyPath manifestPath;
  VydFixtureOutput out;
  VypManifest manifest;
  VydResumeSource source;

  explicit InstalledGame(const VydFixture &fx, const std::string &folderName = "game")
  {
    folder = temp.path(folderName);
    manifestPath = temp.path(folderName + ".vyp");
    vyd_fixture_write(fx, folder, manifestPath, &out);
    VypManifest::load(manifestPath, manifest, VypManifest::keepPieces);
    auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(out.manifest.data(), std::ptrdiff_t(out.manifest.size())), lt::from_span);
    source.folder = folder;
    source.files = vyd_map_torrent_files(*info, folder);
    info->remap_files(source.files);
    source.torrent = info;
    source.manifest = &manifest;
  }

  std::vector<uint8_t> all() const { return std::vector<uint8_t>(manifest.files.size(), 1); }
  VyPath file(size_t entry) const { return folder.join(manifest.files[entry].path.str()); }
  // The torrent file index of a manifest entry.
  int torrentIndex(size_t entry) const
  {
    const std::vector<int> idx = vyd_manifest_indices(source.files);
    for (size_t i = 0; i < idx.size(); ++i)
      if (idx[i] == int(entry))
        return int(i);
    return -1;
  }
  void piecesOf(size_t entry, int &first, int &last) const
  {
    const int t = torrentIndex(entry);
    vyd_file_pieces(source.files, t, source.files.file_size(lt::file_index_t(t)), first, last);
  }
};

inline std::string piece_string(const VydPieceSet &set)
{
  std::string s;
  for (int i = 0; i < set.size(); ++i)
    s += set.get_bit(lt::piece_index_t(i)) ? '1' : '0';
  return s;
}
