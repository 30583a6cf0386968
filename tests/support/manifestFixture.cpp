/*
 * Builds bencoded download manifests for tests: an "info" dict listing files with piece hashes, a
 * "vyp" dict of project data, and the SHA-1 of the encoded info. vyd_fixture_build picks or
 * generates each file's bytes, adds a file entry, feeds the bytes to a PieceHasher, and can add
 * padding entries so that files start on piece boundaries. Tags and legacy file lists are filled
 * according to the fixture's format. vyd_fixture_write builds the manifest, writes the files
 * marked onDisk under the game folder, then writes the manifest file. File contents come from
 * vyd_fixture_content or vyd_fixture_zip, and both give the same bytes for the same input.
 */
#include "manifestFixture.h"

#include "fixtureBencode.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyJson.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string sha1_of(const std::string &data)
{
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(data.data()), data.size(), d);
  // Returns the 20 raw digest bytes, not hex.
  return std::string(reinterpret_cast<char *>(d), sizeof d);
}

std::string hex_of(const std::string &bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes)
  {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

FixtureValue path_list(const std::vector<std::string> &parts)
{
  FixtureValue list = FixtureValue::makeList();
  for (const std::string &p : parts)
    list.list.push_back(FixtureValue::string(p));
  return list;
}

// Splits on every '/', keeping empty parts: "a/b" gives ["a", "b"], "a//b" gives ["a", "", "b"],
// and "a/" gives ["a", ""].
std::vector<std::string> split_path(const std::string &path)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;)
  {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return parts;
}

// Feeds the pieces digest with a stream of file bytes and zeros.
class PieceHasher
{
public:
  PieceHasher(int64_t pieceLength, bool enabled) : length(pieceLength), on(enabled) {}

  void add(const char *data, size_t size)
  {
    total += int64_t(size);
    // When disabled, only the running total is kept and data is never read, so null data is
    // allowed.
    if (!on)
      return;
    while (size)
    {
      // Bytes collect in current until a full piece of length bytes is there, and then that
      // piece's SHA-1 is appended. Example: length 4 and adds of 3 and 3 bytes hash one piece and
      // leave 2 bytes waiting.
      size_t take = std::min(size, size_t(length) - current.size());
      current.append(data, take);
      data += take;
      size -= take;
      if (int64_t(current.size()) == length)
        flush();
    }
  }

  void zeros(int64_t count)
  {
    // Zeros are fed in chunks of at most 1 MiB, so a large pad needs no buffer of its full size.
    std::string z(size_t(std::min<int64_t>(count, 1 << 20)), '\0');
    while (count > 0)
    {
      size_t n = size_t(std::min<int64_t>(count, int64_t(z.size())));
      add(z.data(), n);
      count -= int64_t(n);
    }
  }

  std::string finish()
  {
    if (!on)
      return std::string(size_t((total + length - 1) / length) * 20, '\0');
    // A partial last piece is hashed as it is, without padding.
    if (!current.empty())
      flush();
    return pieces;
  }

  int64_t offset() const { return total; }

private:
  void flush()
  {
    pieces += sha1_of(current);
    current.clear();
  }

  int64_t length;
  bool on;
  int64_t total = 0;
  std::string current;
  std::string pieces;
};
} // namespace

std::string vyd_fixture_content(const std::string &path, int64_t size)
{
  // The seed is a hash of the path, and a linear congruential step then yields one byte per
  // position from the top 8 bits of the state. Equal path and size always give equal bytes.
  uint32_t seed = 2166136261u;
  for (char c : path)
    seed = (seed ^ uint8_t(c)) * 16777619u;
  std::string out(size_t(size), '\0');
  for (int64_t i = 0; i < size; ++i)
  {
    seed = seed * 1103515245u + 12345u;
    out[size_t(i)] = char(seed >> 24);
  }
  return out;
}

std::string vyd_fixture_zip(const std::vector<VydFixtureMember> &members)
{
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // keep holds an extra reference, so the buffer outlives zip_close, which writes the archive into
  // it. The bytes are then read back, and a failure there returns an empty string.
  zip_source_keep(buffer);
  for (const VydFixtureMember &m : members)
  {
    zip_int64_t index;
    if (m.folder)
      index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_RAW);
    else
    {
      // libzip frees the copy when the archive is written.
      void *copy = m.data.empty() ? nullptr : std::malloc(m.data.size());
      if (copy)
        std::memcpy(copy, m.data.data(), m.data.size());
      // Empty data passes a null buffer of length 0. ZIP_FL_OVERWRITE lets a repeated name replace
      // the earlier member, and a member that fails to be added is skipped.
      zip_source_t *data = zip_source_buffer(archive, copy, m.data.size(), copy ? 1 : 0);
      index = zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    if (index < 0)
      continue;
    if (m.symlink)
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
    if (m.mtime)
      zip_file_set_mtime(archive, zip_uint64_t(index), time_t(m.mtime), 0);
  }
  zip_close(archive);
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0)
  {
    out.resize(size_t(st.size));
    zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return out;
}

bool vyd_fixture_build(const VydFixture &fx, VydFixtureOutput &out)
{
  out = VydFixtureOutput();
  FixtureValue info = FixtureValue::makeDict();
  FixtureValue files = FixtureValue::makeList();
  FixtureValue vypFiles = FixtureValue::makeList();
  std::map<std::string, std::map<std::string, std::vector<std::string>>> tagMasks;
  // A piece length below 1 (hostile manifests) gets placeholder pieces.
  const int64_t pieceLength = fx.pieceLength > 0 ? fx.pieceLength : 1;
  PieceHasher hasher(pieceLength, fx.hashPieces && fx.pieceLength > 0);

  for (size_t i = 0; i < fx.files.size(); ++i)
  {
    const VydFixtureFile &f = fx.files[i];
    std::string content;
    // Contents are chosen in order: zip members, then explicit data or a negative size (data as
    // given), then generated bytes only when pieces are hashed or the file goes to disk. Otherwise
    // content stays empty.
    if (!f.zip.empty())
      content = vyd_fixture_zip(f.zip);
    else if (!f.data.empty() || f.size < 0)
      content = f.data;
    else if (fx.hashPieces || f.onDisk)
      content = vyd_fixture_content(f.path, f.size);
    // realSize is the declared size when nothing else defines the bytes, and feeds the piece
    // offsets. length may override what the manifest claims without changing those offsets.
    const int64_t realSize = (f.zip.empty() && f.data.empty() && f.size >= 0) ? f.size : int64_t(content.size());
    const int64_t length = f.length >= 0 ? f.length : realSize;
    // Without hashPieces the digest is the SHA-1 of the path, so no content is needed.
    const std::string digest = fx.hashPieces ? sha1_of(content) : sha1_of(f.path);

    FixtureValue entry = FixtureValue::makeDict();
    entry.dict["length"] = FixtureValue::integer(length);
    entry.dict["path"] = path_list(f.rawPath.empty() ? split_path(f.path) : f.rawPath);
    if (f.mtime)
      entry.dict["mtime"] = FixtureValue::integer(f.mtime);
    if (fx.format >= 2)
      entry.dict["sha1"] = FixtureValue::string(digest);
    files.list.push_back(entry);
    // Placeholder pieces only need the running offset: no bytes are read then.
    hasher.add(fx.hashPieces ? content.data() : nullptr, size_t(realSize));

    if (fx.format < 2)
    {
      FixtureValue v = FixtureValue::makeDict();
      v.dict["path"] = FixtureValue::string(f.path);
      v.dict["hash"] = FixtureValue::string(hex_of(digest));
      v.dict["size"] = FixtureValue::integer(length);
      vypFiles.list.push_back(v);
    }
    for (const std::string &tag : f.tags)
      tagMasks[tag][fx.platform].push_back(f.path);

    // Padding is never added after the last file. Example: piece length 16384 and a file ending at
    // offset 10000 get a ".pad/6384" entry of 6384 bytes, and zeros are hashed so the next file
    // starts at 16384.
    if (fx.padFiles && i + 1 < fx.files.size())
    {
      const int64_t used = hasher.offset() % pieceLength;
      if (used)
      {
        const int64_t pad = pieceLength - used;
        FixtureValue p = FixtureValue::makeDict();
        p.dict["attr"] = FixtureValue::string("p");
        p.dict["length"] = FixtureValue::integer(pad);
        p.dict["path"] = path_list({".pad", std::to_string(pad)});
        files.list.push_back(p);
        hasher.zeros(pad);
      }
    }
    out.contents.push_back(std::move(content));
  }
  for (const VydFixtureTag &t : fx.tags)
    for (const auto &[platform, masks] : t.platforms)
    {
      // Masks from fx.tags are appended after the masks from file tags. std::map keeps tag and
      // platform names sorted in the encoded dict.
      auto &list = tagMasks[t.name][platform];
      list.insert(list.end(), masks.begin(), masks.end());
    }

  if (fx.singleFile && fx.files.size() == 1)
  {
    // No file list: the torrent's name is the file's name, its length the file's.
    info.dict["length"] = files.list[0].dict["length"];
    info.dict["name"] = FixtureValue::string(fx.files[0].path);
  }
  else
  {
    info.dict["files"] = files;
    info.dict["name"] = FixtureValue::string(fx.name);
  }
  // The raw fx.pieceLength is written even when it is below 1 and hashing used 1.
  info.dict["piece length"] = FixtureValue::integer(fx.pieceLength);
  info.dict["pieces"] = FixtureValue::string(hasher.finish());

  FixtureValue vyp = FixtureValue::makeDict();
  vyp.dict["project"] = FixtureValue::string(fx.project);
  vyp.dict["version"] = FixtureValue::string(fx.version);
  if (!fx.folder.empty())
    vyp.dict["folder"] = FixtureValue::string(fx.folder);
  if (fx.format >= 2)
  {
    vyp.dict["vyp_version"] = FixtureValue::integer(fx.format);
    FixtureValue tags = FixtureValue::makeDict();
    for (const auto &[name, platforms] : tagMasks)
    {
      FixtureValue pd = FixtureValue::makeDict();
      for (const auto &[platform, masks] : platforms)
      {
        FixtureValue list = FixtureValue::makeList();
        for (const std::string &m : masks)
          list.list.push_back(FixtureValue::string(m));
        pd.dict[platform] = list;
      }
      tags.dict[name] = pd;
    }
    if (!tags.dict.empty())
      vyp.dict["tags"] = tags;
  }
  else
  {
    vyp.dict["files"] = vypFiles;
  }

  // Raw keys are set last, so they overwrite any vyp key built above.
  for (const auto &[k, v] : fx.vypRawKeys)
    vyp.dict[k] = FixtureValue::raw(v);

  FixtureValue top = FixtureValue::makeDict();
  top.dict["info"] = info;
  top.dict["vyp"] = vyp;
  top.dict["created by"] = FixtureValue::string("vyp_fixture");
  for (const auto &[k, v] : fx.extraKeys)
    top.dict[k] = FixtureValue::string(v);
  // infoHash is taken from the info dict built here, so an extra key named "info" changes the
  // manifest but not out.info or infoHash.
  out.info = info.encode();
  out.manifest = top.encode();
  std::string hash = sha1_of(out.info);
  out.infoHash.assign(hash.begin(), hash.end());
  return true;
}

bool vyd_fixture_write(const VydFixture &fx, const VyPath &gameFolder, const VyPath &manifestPath, VydFixtureOutput *result)
{
  VydFixtureOutput local;
  // Without a result pointer, the output goes to a local and is discarded.
  VydFixtureOutput &out = result ? *result : local;
  if (!vyd_fixture_build(fx, out))
    return false;
  for (size_t i = 0; i < fx.files.size(); ++i)
  {
    const VydFixtureFile &f = fx.files[i];
    if (!f.onDisk)
      continue;
    VyPath target = gameFolder.join(f.path);
    if (!vy_create_folders(target.getParent()))
      return false;
    // Plain writes: a game of many thousand files is written in a moment, where the
    // library's durable write (a sync per file) would take minutes.
    std::ofstream file(target.str(), std::ios::binary | std::ios::trunc);
    file.write(out.contents[i].data(), std::streamsize(out.contents[i].size()));
    file.close();
    if (!file)
      return false;
    // The mtime is set after the write, which would otherwise overwrite it.
    if (f.mtime)
      vy_set_file_mtime(target, f.mtime);
  }
  // A failure returns early, leaving the files already written in place.
  if (!manifestPath.getParent().empty() && !vy_create_folders(manifestPath.getParent()))
    return false;
  return vy_write_string_file(manifestPath, out.manifest);
}
