// VydProject::CheckFast: tells whether the installed game is complete without hashing
// plain files. Every selected manifest file is compared with the disk by size and time,
// archives are compared member by member (and repaired from the archive when a member
// differs), and content-pack requests are reconciled with the packs' version files.
#pragma once

#include "vyplex/downloader/vydProjectAction.h"
#include "vyplex/downloader/vydStrings.h"

class VydProject::CheckFast final : public VydProject::Action
{
public:
  explicit CheckFast(VydProject *project);

  void run() override;
  bool unpackEntry(zip_file_t *member, const VyPath &target, const zip_stat_t &st, int32_t unpackType) override;
  // True when every wanted pack is installed or has no files; otherwise the files of
  // the wanted packs are appended to broken.
  bool checkPackRequests(VydStrings &broken);

  bool repairMode = false;
};

// CRC-32 (zlib's) of a whole file, read in chunks; false when it cannot be read.
bool vyd_file_crc32(const VyPath &path, uint32_t &crc);
