// VydProject::Update and VydProject::Seed: download actions that prepare the torrent's
// fast-resume data themselves instead of reading the ".resume" file.
//
// Update brings an installed project to a new manifest: it compares it with the previous
// manifest, deletes the files the previous one listed and the new one drops, decides per
// file whether it must be fetched (by digest, size and time), reuses files of other
// installations, and declares every piece of an unchanged file present, so that the
// torrent fetches only what changed without hashing the whole installation. Whenever the
// quick way cannot be trusted the plain download with its full hand check runs instead.
//
// Seed starts the torrent in seed mode from the selection alone, without reading a file;
// the library verifies each piece the first time a peer asks for it.
#pragma once

#include "vyplex/downloader/vydDownload.h"

#include <string>
#include <unordered_map>
#include <vector>

class VydProject::Update : public VydProject::Download
{
public:
  Update(VydProject *project, VydStorage *storage);
  Update(VydProject *project, VydStorage *storage, const std::string &name);
  ~Update() override;

  void run() override;
  bool getResumeData(std::vector<char> &out) override;
  bool copiedEntry(size_t entry) const override;
  int stateBeforeResume() override { return lt::torrent_status::downloading; }

  void deleteRemovedFiles();
  // False when the resume data could not be prepared (stopped, or a file the previous
  // manifest does not know); true also when a size mismatch asks for the full check
  // (preparedResume then stays empty).
  bool fastUpdate(const std::vector<uint8_t> &changed, const VypManifest &previous);
  bool makeUpdateResume(const std::vector<uint8_t> &update);
  // Copies the entry's file from another installation of the shared-file database into
  // place; false when none has it or the copy failed.
  bool copyFromOtherInstall(const VypManifest::Entry &entry, const VyPath &target);

  // Encoded fast-resume data for the download's start; empty: check by hand.
  std::vector<char> preparedResume;
  // Entries put in place from another installation (their pieces are checked).
  std::vector<uint8_t> copied;
  // The other installations' files found during the last fastUpdate.
  std::unordered_map<std::string, VyPath> foundSources;
};

class VydProject::Seed final : public VydProject::Update
{
public:
  Seed(VydProject *project, VydStorage *storage);

  void run() override;
  bool prepareResume();
};
