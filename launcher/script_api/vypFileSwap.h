// Puts a newly fetched manifest in place of a project's current one so that the project never
// loses a manifest: the new bytes are written under a temporary name beside the manifest and
// renamed over it, and only then does the previous manifest take the "_old" name (the one the
// downloader compares the new manifest with). A failure at any step leaves the current manifest
// as it was; a later failure of the update can put the previous manifest back.
//
// Log lines (debug): "File %s has been removed", "Couldn't remove file %s", "No previous .vyp
// file found, so it is clean install", "Couldn't save file %s", "New .vyp file has been saved
// into %s", "File %s has been renamed to %s", "Couldn't rename file %s to %s".
#pragma once

#include "vyplex/base/vyPath.h"

#include <cstdint>
#include <vector>

class VypFileSwap
{
public:
  enum Result
  {
    INSTALLED,
    OLD_FAILED,   // the "_old" file could not be removed or take the previous manifest
    WRITE_FAILED, // the new manifest could not be written or renamed into place
  };

  explicit VypFileSwap(const VyPath &manifest);

  // Whether a current manifest exists (a clean install when not).
  bool hasCurrent() const;
  Result install(const std::vector<uint8_t> &bytes);
  // After a successful install: the previous manifest back in place (none when there was
  // none); "_old" keeps its copy. False when it could not be restored.
  bool restore();

  const VyPath &manifest() const { return manifest_; }
  const VyPath &oldManifest() const { return old_; }

private:
  VyPath manifest_, old_;
  bool hadCurrent_ = false;
  bool installed_ = false;
};
