/*
 * Validates a fetched manifest in stages: bencode parse, a "vyp" dictionary with non-empty project
 * and version texts, acceptance by VypManifest::parse, then every resource patch. The first failed
 * stage returns false. Patches are collected into a local and moved to out only at the end, and
 * only with withPatches, so out stays empty after any refusal.
 */
#include "launcher/script_api/vypUpdateManifest.h"

#include "vyplex/base/vyBencode.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vypManifest.h"

#include <climits>
#include <string_view>

namespace
{
bool non_empty_text(const VyParserVal &v) { return v.isString() && !v.getBytes().empty(); }

// The patcher takes the image size as an int.
bool patch_size_ok(const VyParserVal::Bytes &bytes) { return bytes.size() <= size_t(INT_MAX); }

// One list entry of "respatch"; false when it names an unsafe folder or carries a patch too large.
bool read_folder_patch(const VyParserVal &entry, VypFolderPatch &out)
{
  // A list entry that is not a dictionary is skipped, not refused.
  if (!entry.isDict())
    return true;
  const VyParserVal &patch = entry["patch"];
  const VyParserVal &folders = entry["folders"];
  if (patch.isString() && !patch_size_ok(patch.getBytes()))
    return false;
  if (folders.isArray())
    for (const VyParserVal &f : folders.getArray())
    {
      // Folder names that are not text, or are empty, are ignored; a single unsafe name refuses
      // the whole manifest.
      if (!non_empty_text(f))
        continue;
      const VyParserVal::Bytes &b = f.getBytes();
      const std::string name(b.begin(), b.end());
      if (!vyd_is_safe_relative(name))
        return false;
      out.folders.insert(name);
    }
  if (patch.isString())
    out.data = patch.getBytes();
  return true;
}
} // namespace

bool read_vyp_update_manifest(const uint8_t *data, size_t size, bool withPatches, VypUpdateManifest &out)
{
  out = VypUpdateManifest();
  if (!data || size == 0)
    return false;
  VyBencode parser;
  if (!parser.parse(VyParserVal::Bytes(data, data + size), nullptr) || !parser.root.isDict())
    return false;
  const VyParserVal &vyp = parser.root["vyp"];
  if (!vyp.isDict() || !non_empty_text(vyp["project"]) || !non_empty_text(vyp["version"]))
    return false;
  // The downloader reads the installed manifest next: it must be able to.
  {
    VypManifest record;
    if (!VypManifest::parse(data, size, record, 0))
      return false;
  }

  VypUpdateManifest patches;
  if (vyp.hasKey("respatch"))
  {
    const VyParserVal &respatch = vyp["respatch"];
    if (respatch.isArray())
    {
      for (const VyParserVal &entry : respatch.getArray())
      {
        VypFolderPatch fp;
        if (!read_folder_patch(entry, fp))
          return false;
        // An entry without patch bytes or without folders is dropped silently.
        if (!fp.data.empty() && !fp.folders.empty())
          patches.folderPatches.push_back(std::move(fp));
      }
    }
    else if (respatch.isString())
    {
      // A single string patch must also fit the patcher's int. A "respatch" that is neither a list
      // nor a string is ignored.
      if (!patch_size_ok(respatch.getBytes()))
        return false;
      patches.resPatch = respatch.getBytes();
    }
  }
  if (withPatches)
    out = std::move(patches);
  return true;
}
