#include "vyplex/downloader/vypManifest.h"

#include "vyplex/base/vyBencode.h"
#include "vyplex/base/vyEscapedName.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyNoCase.h"
#include "vyplex/downloader/vydEntryNames.h"
#include "vyplex/downloader/vydMaskIndex.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/downloader/vydStoredNames.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
constexpr char kHexDigits[] = "0123456789abcdef";

// Open-addressed set of the entries' paths compared without regard to letter case;
// finds a file listed twice in one pass without a node per file. It keeps entry
// indices, since the entry vector may move while it grows.
class PathSet
{
public:
  PathSet(const std::vector<VypManifest::Entry> &entries, size_t expected) : files(entries)
  {
    size_t cap = 16;
    while (cap < expected * 2)
      cap <<= 1;
    slots.assign(cap, Slot{});
  }

  // False when an equal path (ignoring case) is already in. hash: of the lowered path.
  bool insert(uint32_t index, uint64_t h)
  {
    if ((count + 1) * 2 > slots.size())
      grow();
    return place(Slot{h, index + 1});
  }

private:
  struct Slot
  {
    uint64_t hash = 0;
    uint32_t entry = 0; // index + 1; 0 is a free slot
  };

  bool place(Slot s)
  {
    size_t mask = slots.size() - 1;
    for (size_t i = size_t(s.hash) & mask;; i = (i + 1) & mask)
    {
      Slot &t = slots[i];
      if (!t.entry)
      {
        t = s;
        ++count;
        return true;
      }
      if (t.hash == s.hash && vy_equals_no_case(files[t.entry - 1].path.str(), files[s.entry - 1].path.str()))
        return false;
    }
  }

  void grow()
  {
    std::vector<Slot> old;
    old.swap(slots);
    slots.assign(old.size() * 2, Slot{});
    count = 0;
    for (const Slot &s : old)
      if (s.entry)
        place(s);
  }

  const std::vector<VypManifest::Entry> &files;
  std::vector<Slot> slots;
  size_t count = 0;
};

// Sets unpack, unpackType, inPack and ignorable from the entry's tags.
void classify(VypManifest::Entry &e)
{
  for (const std::string &tag : e.tags)
  {
    if (vy_equals_no_case(tag, "bin"))
      e.unpack = true, e.unpackType = 1;
    else if (vy_equals_no_case(tag, "exe"))
      e.unpack = true, e.unpackType = 2;
    else if (vy_equals_no_case(tag, "sign"))
      e.unpack = true, e.unpackType = 3;
    else if (vy_starts_with_no_case(tag, "pack_"))
      e.inPack = true;
    else if (vy_equals_no_case(tag, "ignorable"))
      e.ignorable = true;
  }
}

// Reading conversions of the value tree: a string as its bytes (an integer in
// decimal), an integer (a string's leading number), bytes of a string only.
std::string text_of(const VyParserVal &v) { return v.toString(); }
int64_t int_of(const VyParserVal &v) { return v.getInt(); }
std::string bytes_of(const VyParserVal &v) { return v.isString() ? v.toString() : std::string(); }

// Logs why the manifest cannot be used and keeps the same text in the record, where the
// caller can show it; false. The text is one line: the names in it are shown escaped (a
// refused name may hold a control byte).
bool refuse(VypManifest &rec, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool refuse(VypManifest &rec, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  rec.error.assign(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    std::vsnprintf(rec.error.data(), size_t(n) + 1, format, again);
  va_end(again);
  rec.error = vy_escaped_name(rec.error);
  vy_log("%s", rec.error.c_str());
  return false;
}

struct TagMask
{
  std::vector<const std::string *> names; // tag names of the mask
  std::vector<std::vector<uint64_t> *> lists; // their tagFiles vectors, made on first use
};

class Reader
{
public:
  // data, size: the bytes the tree was read from.
  Reader(VypManifest &r, uint32_t f, const VypManifest::Stop &s, const uint8_t *d, size_t n)
    : rec(r), flags(f), stopped(s), data(d), size(n)
  {
  }

  bool run(const VyParserVal &top);

private:
  bool readTags(const VyParserVal &tags);
  bool readFormat2(const VyParserVal &files);
  bool readFile(size_t index, const VyParserVal &file);
  bool readFormat1(const VyParserVal &files, const VyParserVal &info);
  bool checkPath(const VypManifest::Entry &e, size_t i);
  bool checkNames(bool format2);
  bool stopAt(size_t i) const { return i % kVypStopEvery == 0 && stopped && stopped(); }

  std::vector<uint32_t> hits;
  std::string path;
  int64_t total = 0;

  VypManifest &rec;
  uint32_t flags;
  const VypManifest::Stop &stopped;
  const uint8_t *data;
  size_t size;
  VydMaskIndex masks;
  std::vector<TagMask> maskTags;
  std::vector<std::string> tagNames;
  std::unique_ptr<PathSet> seen;
  std::string lowered; // the last checked path in lower case
  // Format 1: the torrent's own file paths, in its order, padding files left out.
  std::vector<std::string> torrentPaths;
};

bool Reader::checkPath(const VypManifest::Entry &e, size_t i)
{
  lowered.assign(e.path.str());
  for (char &c : lowered)
    c = char(vy_lower(uint8_t(c)));
  if (!seen->insert(uint32_t(&e - rec.files.data()), std::hash<std::string_view>()(lowered)))
    return refuse(rec, "Duplicate file %s found for file #%zu", e.path.c_str(), i);
  return true;
}

bool Reader::readTags(const VyParserVal &tags)
{
  // mask -> tag names, ordered as the masks are (case-insensitive paths)
  std::map<VyPath, VypManifest::TagSet, VyPathLessNoCase> byMask;
  for (const auto &[tag, platforms] : tags.getDict())
  {
    const VyParserVal &list = platforms.hasKey("mac") ? platforms["mac"] : platforms[""];
    const bool isPack = tag.size() >= 5 && vy_starts_with_no_case(tag, "pack_");
    for (const VyParserVal &maskValue : list.getArray())
    {
      VyPath mask = VyPath().join(text_of(maskValue));
      byMask[mask].emplace(tag);
      if (isPack)
      {
        std::string_view pack = std::string_view(tag).substr(5);
        if (!vyd_is_plain_component(pack))
          return refuse(rec, "Wrong pack name %.*s", int(pack.size()), pack.data());
        rec.packs.emplace(pack);
      }
    }
  }
  maskTags.reserve(byMask.size());
  for (auto &[mask, names] : byMask)
  {
    masks.add(mask);
    TagMask tm;
    for (const std::string &n : names)
    {
      tagNames.push_back(n);
      tm.lists.push_back(nullptr);
    }
    maskTags.push_back(std::move(tm));
  }
  // Name pointers are taken once the name vector no longer moves.
  size_t k = 0;
  for (TagMask &tm : maskTags)
    for (size_t j = 0; j < tm.lists.size(); ++j)
      tm.names.push_back(&tagNames[k++]);
  return true;
}

bool Reader::readFile(size_t index, const VyParserVal &file)
{
  if (text_of(file["attr"]).find('p') != std::string::npos)
  {
    rec.hasPaddingFiles = true;
    return true;
  }
  path.clear();
  for (const VyParserVal &part : file["path"].getArray())
  {
    std::string text = text_of(part);
    if (text.empty())
      continue;
    if (!path.empty() && path.back() != '/')
      path += '/';
    path += text;
  }
  if (path.empty())
    return refuse(rec, "No file name found for file #%zu", index);
  // Checked before normalising: a backslash would otherwise become a separator.
  if (!vyd_is_safe_relative(path))
    return refuse(rec, "Unsafe file name %s found for file #%zu", path.c_str(), index);
  VypManifest::Entry &e = rec.files.emplace_back();
  // A checked path is already in normal form; only a leading '~' must not expand.
  e.path = path[0] == '~' ? VyPath().join(path) : VyPath(path);
  if (!checkPath(e, index))
  {
    rec.files.pop_back();
    return false;
  }
  if (masks.size())
  {
    masks.matchLowered(e.path.str(), lowered, hits);
    const uint64_t entryIndex = rec.files.size() - 1;
    for (uint32_t m : hits)
    {
      TagMask &tm = maskTags[m];
      for (size_t j = 0; j < tm.names.size(); ++j)
      {
        e.tags.emplace_hint(e.tags.end(), *tm.names[j]);
        if (!tm.lists[j])
          tm.lists[j] = &rec.tagFiles[*tm.names[j]];
        tm.lists[j]->push_back(entryIndex);
      }
    }
    classify(e);
  }
  const std::string digest = bytes_of(file["sha1"]);
  if (digest.size() != 20)
    return refuse(rec, "Wrong hash entry size %zu for file #%zu %s", digest.size(), index, e.path.c_str());
  e.hash.resize(40);
  for (size_t b = 0; b < 20; ++b)
  {
    e.hash[2 * b] = kHexDigits[uint8_t(digest[b]) >> 4];
    e.hash[2 * b + 1] = kHexDigits[uint8_t(digest[b]) & 15];
  }
  e.size = int_of(file["length"]);
  if (e.size <= 0)
    return refuse(rec, "No file size found for file #%zu %s", index, e.path.c_str());
  if (e.size > kVydMaxFileLength || total > kVydMaxFileLength * 1024 - e.size)
    return refuse(rec, "Wrong file size %lld for file #%zu %s", (long long)e.size, index, e.path.c_str());
  total += e.size;
  e.mtime = int_of(file["mtime"]);
  return true;
}

bool Reader::readFormat2(const VyParserVal &files)
{
  rec.hasPaddingFiles = false;
  const VyParserVal::Array &list = files.getArray();
  rec.files.reserve(list.size() / 2);
  seen = std::make_unique<PathSet>(rec.files, list.size());
  for (size_t i = 0; i < list.size(); ++i)
    if (stopAt(i) || !readFile(i, list[i]))
      return false;
  return true;
}

bool Reader::readFormat1(const VyParserVal &files, const VyParserVal &info)
{
  const VyParserVal::Array &list = files.getArray();
  if (list.empty())
    return refuse(rec, "No files node found");
  // The torrent's own file list (path below the torrent's name -> length), against
  // which every listed file is checked.
  std::map<std::string, int64_t, VyNoCaseLess> torrentFiles;
  const VyParserVal &infoFiles = info["files"];
  if (infoFiles.isArray())
  {
    for (const VyParserVal &file : infoFiles.getArray())
    {
      if (stopAt(torrentFiles.size()))
        return false;
      const bool padding = text_of(file["attr"]).find('p') != std::string::npos;
      std::string p;
      for (const VyParserVal &part : file["path"].getArray())
      {
        std::string text = text_of(part);
        if (text.empty())
          continue;
        if (!p.empty())
          p += '/';
        p += text;
      }
      torrentFiles[p] = int_of(file["length"]);
      if (!padding)
        torrentPaths.push_back(std::move(p));
    }
  }
  else
  {
    // One file, named by the torrent's name.
    const std::string name = text_of(info["name"]);
    torrentFiles[name] = int_of(info["length"]);
    torrentPaths.push_back(name);
  }

  rec.files.reserve(list.size());
  seen = std::make_unique<PathSet>(rec.files, list.size());
  for (size_t index = 0; index < list.size(); ++index)
  {
    if (stopAt(index))
      return false;
    const VyParserVal &file = list[index];
    std::string path = text_of(file["path"]);
    if (path.empty())
      return refuse(rec, "No file name found for file #%zu", index);
    // Checked before normalising: a '~' or a backslash would change the path's meaning.
    if (!vyd_is_safe_relative(path))
      return refuse(rec, "Unsafe file name %s found for file #%zu", path.c_str(), index);
    VypManifest::Entry &e = rec.files.emplace_back();
    e.path = VyPath().join(path);
    if (!checkPath(e, index))
    {
      rec.files.pop_back();
      return false;
    }
    e.hash = text_of(file["hash"]);
    if (e.hash.empty())
      return refuse(rec, "No hash found for file #%zu %s", index, e.path.c_str());
    e.size = int_of(file["size"]);
    if (e.size <= 0)
      return refuse(rec, "No file size found for file #%zu %s", index, e.path.c_str());
    auto it = torrentFiles.find(e.path.str());
    if (it == torrentFiles.end() || it->second != e.size)
      return refuse(rec, "File #%zu %s isn't in the torrent", index, e.path.c_str());
  }
  return true;
}

bool Reader::checkNames(bool format2)
{
  std::string problem;
  if (!vyd_check_entry_names(rec.files, stopped, problem))
    return problem.empty() ? false : refuse(rec, "%s", problem.c_str());
  if (stopped && stopped())
    return false;
  // Format 2 names the torrent's files themselves; format 1 lists its own files, each of
  // which must be one of the torrent's (read here as the torrent has them).
  const size_t count = format2 ? rec.files.size() : torrentPaths.size();
  problem = vyd_stored_name_problem(data, size, count, [&](size_t k) -> std::string_view {
    return format2 ? std::string_view(rec.files[k].path.str()) : std::string_view(torrentPaths[k]);
  });
  return problem.empty() || refuse(rec, "%s", problem.c_str());
}

bool Reader::run(const VyParserVal &top)
{
  const VyParserVal &info = top["info"];
  const int64_t pieceLen = int_of(info["piece length"]);
  rec.name = text_of(info["name"]);
  if (pieceLen < 0 || pieceLen > kVydMaxPieceLength)
    return refuse(rec, "Wrong piece length %lld", (long long)pieceLen);
  rec.pieceLength = int32_t(pieceLen);
  if (flags & VypManifest::keepPieces)
    rec.pieces = info["pieces"].getBytes();
  if (flags & VypManifest::keepExtraKeys)
  {
    for (const auto &[key, v] : top.getDict())
    {
      if (key == "vyp" || key == "info" || key == "created by" || key == "creation date")
        continue;
      rec.extraKeys[key] = v.getBytes();
    }
  }

  const VyParserVal &vyp = top["vyp"];
  rec.project = text_of(vyp["project"]);
  rec.version = text_of(vyp["version"]);
  rec.folder = VyPath(text_of(vyp["folder"]));

  if (vyp.hasKey("vyp_version") && int_of(vyp["vyp_version"]) > 1)
  {
    const VyParserVal &tags = vyp["tags"];
    if (tags.isDict() && !readTags(tags))
      return false;
    return readFormat2(info["files"]) && checkNames(true);
  }
  return readFormat1(vyp["files"], info) && checkNames(false);
}

// Parses the bytes with the info-hash, then reads the tree.
bool read_manifest(const uint8_t *data, size_t size, VypManifest &record, uint32_t flags, const VypManifest::Stop &stopped)
{
  // Not logged (a parse logs at most one line, for a fault of content), but the caller
  // can show it.
  record.error = "The manifest is not bencoded data";
  if (!data || size == 0 || size > kVydMaxManifestBytes)
    return false;
  VyBencode bencode;
  const uint8_t *cursor = data;
  uint32_t remaining = uint32_t(size);
  if (!bencode.parseTop(&cursor, &remaining, bencode.root, &record.infoHash, stopped))
    return false;
  record.error.clear();
  Reader reader(record, flags, stopped, data, size);
  return reader.run(bencode.root);
}
} // namespace

bool VypManifest::load(const VyPath &path, VypManifest &record, uint32_t flags, std::vector<uint8_t> *bytes,
  const Stop &stopped)
{
  std::vector<uint8_t> own;
  std::vector<uint8_t> &data = bytes ? *bytes : own;
  switch (vy_read_regular_file(path, kVydMaxManifestBytes, data))
  {
    case VyReadResult::ok: break;
    case VyReadResult::notRegular:
      refuse(record, "File %s is not a regular file", path.c_str());
      vy_log("Couldn't load file %s", path.c_str());
      return false;
    case VyReadResult::tooLarge:
      refuse(record, "File %s is larger than %llu bytes", path.c_str(), (unsigned long long)kVydMaxManifestBytes);
      vy_log("Couldn't load file %s", path.c_str());
      return false;
    case VyReadResult::failed:
      refuse(record, "Couldn't open file %s for reading, error %d", path.c_str(), errno);
      vy_log("Couldn't load file %s", path.c_str());
      return false;
  }
  vy_log("Parsing %s...", path.c_str());
  return parse(data, record, flags, stopped);
}

bool VypManifest::parse(const std::vector<uint8_t> &bytes, VypManifest &record, uint32_t flags, const Stop &stopped)
{
  return parse(bytes.data(), bytes.size(), record, flags, stopped);
}

bool VypManifest::parse(const uint8_t *data, size_t size, VypManifest &record, uint32_t flags, const Stop &stopped)
{
  const auto start = std::chrono::steady_clock::now();
  clear(record);
  if (!read_manifest(data, size, record, flags, stopped))
  {
    // A reading cut short leaves nothing half read behind.
    if (stopped && stopped())
      clear(record);
    return false;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  vy_log(".vyp parsed for %u.%03u seconds", unsigned(ms / 1000), unsigned(ms % 1000));
  return true;
}

void VypManifest::clear(VypManifest &r)
{
  r.project.clear();
  r.version.clear();
  r.name.clear();
  r.packs.clear();
  r.pieceLength = 0;
  r.hasPaddingFiles = false;
  r.files.clear();
  r.tagFiles.clear();
  r.infoHash.clear();
  r.pieces.clear();
  r.extraKeys.clear();
  r.folder = VyPath();
  r.error.clear();
}

bool VypManifest::hasTag(const TagSet &tags, std::string_view name) { return tags.find(name) != tags.end(); }

bool VypManifest::hasAnyTag(const Entry &entry, const std::set<std::string> &names)
{
  for (const std::string &n : names)
    if (hasTag(entry.tags, n))
      return true;
  return false;
}

bool vyd_is_platform_tag(const char *tag)
{
  if (!tag)
    return false;
  static const char *const kTags[] = {"pc", "mac", "ps4", "ps5", "win64", "linux", "xbone", "android", "nswitch", "scarlett"};
  for (const char *t : kTags)
    if (std::strcmp(t, tag) == 0)
      return true;
  return false;
}
