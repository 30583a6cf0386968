/*
 * Builds the names of a project's side files from the manifest path, and reads, writes and removes
 * the update list, which is stored as a bencoded list. Writing an empty list removes the file
 * instead. Reading returns a reference-counted list that the caller releases.
 */
#include "vyplex/downloader/vydSideFiles.h"

#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/vypManifest.h"

// Joining onto an empty path normalises base plus suffix as one text, so the suffix extends the
// last name rather than becoming a new component.
VyPath vyd_side_file_path(const VyPath &base, const char *suffix) { return VyPath().join(base.str() + suffix); }

VyPath vyd_manifest_path(const VyPath &folder, const std::string &projectName)
{
  return vyd_side_file_path(folder.join(projectName), ".vyp");
}

VyPath vyd_pack_version_path(const VyPath &folder, const std::string &packName)
{
  return vyd_side_file_path(folder.join(packName), ".ver");
}

VyPath vyd_resume_path(const VyPath &manifest) { return vyd_side_file_path(manifest, ".resume"); }

VyPath vyd_update_list_path(const VyPath &manifest) { return vyd_side_file_path(manifest, ".update"); }

VyPath vyd_old_manifest_path(const VyPath &manifest)
{
  std::string stem = manifest.str();
  const std::string ext = ".vyp";
  // The '/' test keeps a name that is only ".vyp" whole: "dir/.vyp" gives "dir/.vyp_old.vyp".
  if (stem.size() > ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0 &&
      stem[stem.size() - ext.size() - 1] != '/')
    stem.resize(stem.size() - ext.size());
  return vyd_side_file_path(VyPath().join(stem), "_old.vyp");
}

std::string vyd_encode_update_list(const IVyplex2Strings &list)
{
  // Each string is written as its byte length, a colon and its bytes: {"a/b", "c"} gives
  // "l3:a/b1:ce".
  std::string out = "l";
  for (uint32_t i = 0; i < list.size(); ++i)
  {
    std::string s = list.get(i);
    out += std::to_string(s.size());
    out += ':';
    out += s;
  }
  out += 'e';
  return out;
}

bool vyd_decode_update_list(const uint8_t *data, size_t size, std::vector<std::string> &out)
{
  out.clear();
  // The parser counts the remaining bytes in 32 bits, so a buffer larger than UINT32_MAX is
  // refused rather than truncated.
  if (!data || size == 0 || size > UINT32_MAX)
    return false;
  VyBencode bencode;
  const uint8_t *cursor = data;
  uint32_t remaining = uint32_t(size);
  if (!bencode.parseValue(&cursor, &remaining, bencode.root))
    return false;
  for (const VyParserVal &v : bencode.root.getArray())
    out.push_back(v.toString());
  return true;
}

bool vyd_write_update_list(const VyPath &manifest, const IVyplex2Strings &list)
{
  // An empty list means nothing is outstanding: a list left from an earlier update must
  // not survive it, or the next check would report that update's files again.
  if (list.size() == 0)
    return vyd_remove_update_list(manifest);
  const std::string text = vyd_encode_update_list(list);
  return vy_replace_file(vyd_update_list_path(manifest), text.data(), text.size());
}

bool vyd_remove_update_list(const VyPath &manifest)
{
  VyPath path = vyd_update_list_path(manifest);
  if (vy_exists(path) && !vy_delete_file(path))
  {
    vy_log("Couldn't remove file %s", path.c_str());
    return false;
  }
  return true;
}

VydStrings *vyd_read_update_list(const VyPath &manifest)
{
  std::vector<uint8_t> bytes;
  // A FIFO or device at the list's path is not a list: never waited on or read.
  if (vy_read_regular_file(vyd_update_list_path(manifest), kVydMaxManifestBytes, bytes) != VyReadResult::ok ||
      bytes.empty())
    return nullptr;
  auto *list = new VydStrings();
  if (!vyd_decode_update_list(bytes.data(), bytes.size(), list->items))
  {
    // On a parse failure the new list is released, not deleted, in the same way callers free it.
    list->release();
    return nullptr;
  }
  return list;
}
