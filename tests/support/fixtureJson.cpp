/*
 * Turns a JSON fixture description into a VydFixture. The text must parse as a JSON object, and fx
 * is reset to its defaults before any field is read. Each top-level key that is present overrides
 * its default, and then come the files with their zip members, the tags with per-platform mask
 * lists, and extraKeys as strings. A file with neither path nor rawPath fails the whole read, with
 * fx left partly filled.
 */
#include "manifestFixture.h"

#include "vyplex/base/vyJson.h"

namespace
{
std::vector<std::string> strings_of(const VyParserVal &v)
{
  std::vector<std::string> out;
  for (const VyParserVal &e : v.getArray())
    out.push_back(e.toString());
  return out;
}

int64_t int_or(const VyParserVal &v, const char *key, int64_t fallback)
{
  return v.hasKey(key) ? v[key].getInt() : fallback;
}

std::string str_or(const VyParserVal &v, const char *key, const std::string &fallback)
{
  return v.hasKey(key) ? v[key].toString() : fallback;
}
} // namespace

bool vyd_fixture_from_json(const std::string &json, VydFixture &fx, std::string *error)
{
  VyJson parser;
  if (!parser.parseString(json) || !parser.root.isDict())
  {
    if (error)
      *error = "the description is not a JSON object";
    return false;
  }
  const VyParserVal &root = parser.root;
  // Reset first, so a key missing from the JSON keeps the fixture's default rather than what fx
  // held before.
  fx = VydFixture();
  fx.format = int(int_or(root, "format", fx.format));
  fx.project = str_or(root, "project", fx.project);
  fx.version = str_or(root, "version", fx.version);
  fx.name = str_or(root, "name", fx.name);
  fx.folder = str_or(root, "folder", fx.folder);
  fx.pieceLength = int_or(root, "pieceLength", fx.pieceLength);
  // padFiles is false unless given, while hashPieces below is true unless given as false.
  fx.padFiles = root.hasKey("padFiles") && root["padFiles"].getBool();
  fx.hashPieces = !root.hasKey("hashPieces") || root["hashPieces"].getBool();
  fx.platform = str_or(root, "platform", fx.platform);
  for (const VyParserVal &f : root["files"].getArray())
  {
    VydFixtureFile file;
    file.path = f["path"].toString();
    file.rawPath = strings_of(f["rawPath"]);
    file.data = f["data"].toString();
    // -1 stands for a size or length the description does not give.
    file.size = int_or(f, "size", -1);
    file.length = int_or(f, "length", -1);
    file.mtime = int_or(f, "mtime", 0);
    file.tags = strings_of(f["tags"]);
    // A file is on disk unless onDisk is given as false.
    file.onDisk = !f.hasKey("onDisk") || f["onDisk"].getBool();
    for (const VyParserVal &m : f["zip"].getArray())
    {
      VydFixtureMember member;
      member.name = m["name"].toString();
      member.data = m["data"].toString();
      member.mtime = int_or(m, "mtime", 0);
      member.symlink = m.hasKey("symlink") && m["symlink"].getBool();
      member.folder = m.hasKey("folder") && m["folder"].getBool();
      file.zip.push_back(member);
    }
    // Checked only after the file's zip members are read; returning here keeps the files already
    // pushed into fx.
    if (file.path.empty() && file.rawPath.empty())
    {
      if (error)
        *error = "a file without a path";
      return false;
    }
    fx.files.push_back(file);
  }
  for (const VyParserVal &t : root["tags"].getArray())
  {
    VydFixtureTag tag;
    tag.name = t["name"].toString();
    for (const auto &[platform, masks] : t["platforms"].getDict())
      tag.platforms[platform] = strings_of(masks);
    fx.tags.push_back(tag);
  }
  for (const auto &[key, value] : root["extraKeys"].getDict())
    fx.extraKeys[key] = value.toString();
  return true;
}
