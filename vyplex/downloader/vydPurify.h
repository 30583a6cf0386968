// VydProject::Purify: cleans a game folder of what does not belong to the installation.
//
// Keep-list form ("Purify"): everything under the folder that is not kept is deleted;
// kept are the selected manifest files, the members of selected archives, the manifest
// and its previous copy, the pack request and version files and the launcher's paths.
// Mask form ("PurifyEx"): only files matching the candidate masks and no exclusion mask
// are considered, and selected manifest files and archive members are spared; without
// candidate masks it deletes nothing.
//
// The walk never follows a symbolic link, every deletion passes the inside-the-folder
// check, and a folder that is "/", the home folder or holds no manifest of the project
// is refused as a whole.
#pragma once

#include "vyplex/downloader/vydProjectAction.h"
#include "vyplex/downloader/vydStrings.h"

#include <set>
#include <string>

// Whether a clean-up of the folder must be refused: "/", the user's home folder (links
// resolved), or a folder where the project's manifest does not exist.
bool vyd_purify_refuses(const VyPath &folder, const VyPath &manifest);

class VydProject::Purify final : public VydProject::Action
{
public:
  // Keep-list form; relative paths are taken below the project folder.
  Purify(VydProject *project, const VyPathSet &keepPaths);
  // Mask form.
  Purify(VydProject *project, const std::set<std::string> &candidateMasks, const std::set<std::string> &exclusionMasks);

  void run() override;
  bool unpackEntry(zip_file_t *member, const VyPath &target, const zip_stat_t &st, int32_t unpackType) override;

  VyPathSet keepSet;
  VyPathSet keptFolders;
  std::set<std::string> candidateMasks;
  std::set<std::string> exclusionMasks;
  bool maskForm = false;

private:
  void keepListCleanup(VydStrings &failures);
  void maskCleanup(VydStrings &failures);
  void keep(const VyPath &full);
  VyPathSet collectCandidates(bool folders) const;
};
