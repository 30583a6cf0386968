/*
 * Builds VydVypStatus snapshots from a manifest. copyToStatus copies the header fields and assigns
 * every entry to a File. Each File owns its tag strings and rebuilds a vector of pointers into
 * them for getTag.
 */
#include "vyplex/downloader/vydVypStatus.h"

#include <string>

void VydVypStatus::File::rebuildNames()
{
  // The pointers refer to this File's own tags, so they are rebuilt after every change to tags.
  tagNames.clear();
  tagNames.reserve(tags.size());
  for (const std::string &t : tags)
    tagNames.push_back(t.c_str());
}

VydVypStatus::File &VydVypStatus::File::operator=(const File &other)
{
  if (this == &other)
    return *this;
  path = other.path;
  hash = other.hash;
  size = other.size;
  tags = other.tags;
  // Copying other's tagNames would leave pointers into the other File's strings.
  rebuildNames();
  unpack = other.unpack;
  unpackType = other.unpackType;
  state = other.state;
  return *this;
}

void VydVypStatus::File::assign(const VypManifest::Entry &e)
{
  path = e.path.str();
  hash = e.hash;
  size = e.size;
  tags = e.tags;
  rebuildNames();
  unpack = e.unpack;
  unpackType = e.unpackType;
  state = e.state;
}

bool VydVypStatus::File::isInPack(const char *pack) const
{
  // A null or empty pack gives false; otherwise "maps" looks for the tag "pack_maps".
  if (!pack || !*pack)
    return false;
  return VypManifest::hasTag(tags, std::string("pack_") + pack);
}

void VypManifest::copyToStatus(VydVypStatus &status, const VypManifest &record)
{
  status.project = record.project;
  status.version = record.version;
  status.pieceLength = record.pieceLength;
  // Files kept by resize are fully overwritten by assign.
  status.files.resize(record.files.size());
  for (size_t i = 0; i < record.files.size(); ++i)
    status.files[i].assign(record.files[i]);
}
