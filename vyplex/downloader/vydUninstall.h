// VydProject::Uninstall: removes an installed game: every file its manifest lists
// (whatever the pack selection), the members of its archives, then the folders that
// held them (archive members' folders included) once they are empty. Only paths inside the game folder reached without a
// symbolic link are touched; the project folder, the manifest and the side files stay.
#pragma once

#include "vyplex/downloader/vydProjectAction.h"
#include "vyplex/downloader/vydStrings.h"

#include <memory>

class VydProject::Uninstall final : public VydProject::Action
{
public:
  explicit Uninstall(VydProject *project);

  void run() override;
  bool unpackEntry(zip_file_t *member, const VyPath &target, const zip_stat_t &st, int32_t unpackType) override;

  // Paths (relative to the project folder) that could not be removed.
  std::unique_ptr<VydStrings> failures;
  // Folders that held removed files or members, tried once the files are gone.
  VyPathSet folders;

private:
  void collectFolders(const VyPath &full);
};
