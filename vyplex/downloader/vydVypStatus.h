// VydVypStatus: an independent snapshot of a manifest for outside callers
// (IVyplex2Vyp), one VydVypStatus::File per manifest entry in entry order.
#pragma once

#include "vyplex/downloader/iVyplex2Vyp.h"
#include "vyplex/downloader/vypManifest.h"

#include <string>
#include <vector>

// Handed out through IVyplex2Vyp. release() deletes the object, so it must be created with new and
// not used after release.
class VydVypStatus final : public IVyplex2Vyp
{
public:
  class File final : public IVyplex2VypFile
  {
  public:
    File() = default;
    // Goes through operator= so that tagNames points into this copy's tags. No move constructor is
    // declared, so a growing std::vector<File> copies through here and the pointers stay valid.
    File(const File &other) { *this = other; }
    File &operator=(const File &other);
    void assign(const VypManifest::Entry &entry);

    const char *getPath() const override { return path.c_str(); }
    const char *getHash() const override { return hash.c_str(); }
    int64_t getSize() const override { return size; }
    uint32_t getTagCount() const override { return uint32_t(tagNames.size()); }
    // An index past the end gives nullptr.
    const char *getTag(uint32_t index) const override { return index < tagNames.size() ? tagNames[index] : nullptr; }
    bool hasUnpackType() const override { return unpack; }
    int32_t getUnpackType() const override { return unpackType; }
    bool isInPack(const char *pack) const override;
    int32_t getState() const override { return state; }

    std::string path;
    std::string hash;
    int64_t size = 0;
    VypManifest::TagSet tags;
    // Valid until tags changes or the File is destroyed.
    std::vector<const char *> tagNames; // into tags, in its order
    bool unpack = false;
    int32_t unpackType = 0;
    int32_t state = 0;

  private:
    void rebuildNames();
  };

  const char *getProject() const override { return project.c_str(); }
  const char *getVersion() const override { return version.c_str(); }
  int32_t getPieceLength() const override { return pieceLength; }
  uint32_t size() const override { return uint32_t(files.size()); }
  // An index past the end gives nullptr.
  const IVyplex2VypFile *getFile(uint32_t index) const override { return index < files.size() ? &files[index] : nullptr; }
  void release() override { delete this; }

  std::string project;
  std::string version;
  int32_t pieceLength = 0;
  std::vector<File> files;
};
