/*
 * Keeps one mutex-guarded map from normalised names to shared, immutable byte vectors. The mount
 * functions check the prefix, read every zip entry or folder file, turn its name into a table name
 * with join_mount_name and pass the bytes to store. Lookups normalise the asked name, take the
 * lock and copy out the shared pointer. MountedStream keeps that pointer in its BytesHolder base,
 * so the bytes stay alive as long as the stream does.
 */
#include "launcher/script_api/mountedResources.h"

#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"

#include <climits>
#include <cstdlib>
#include <zip.h>

// BytesHolder is declared as the first base, so it is built first and bytes already holds the
// moved pointer when InPlaceMemLoadCB reads its data and size.
MountedStream::MountedStream(MountedBytes b) :
  BytesHolder{std::move(b)}, InPlaceMemLoadCB(bytes ? bytes->data() : nullptr, bytes ? int(bytes->size()) : 0)
{
}

MountedResources &mounted_resources()
{
  // A function-local static, built on the first call.
  static MountedResources table;
  return table;
}

namespace
{
// The real path of an existing file or folder; empty when it cannot be resolved.
std::string real_path(const std::string &path)
{
  // With a null buffer realpath allocates the result, which is released with free below.
  char *r = realpath(path.c_str(), nullptr);
  if (!r)
    return std::string();
  std::string out(r);
  free(r);
  return out;
}

bool lies_inside(const std::string &realFolder, const std::string &realFile)
{
  // For the root folder, every absolute path other than "/" itself lies inside.
  if (realFolder == "/")
    return realFile.size() > 1 && realFile[0] == '/';
  // Requires a '/' right after the folder's path, so "/g/a" does not contain "/g/ab/x"; the size
  // test excludes the folder itself.
  return realFile.size() > realFolder.size() + 1 && realFile.compare(0, realFolder.size(), realFolder) == 0 &&
         realFile[realFolder.size()] == '/';
}
// An empty prefix, or one with a normal form; anything else (absolute, "..") is refused.
bool valid_prefix(const char *prefix)
{
  if (!prefix)
    return false;
  // The prefix is tested by joining it with a sample entry; the join fails only when the prefix
  // has no normal form.
  if (join_mount_name(prefix, "x"))
    return true;
  debug("Refused mount prefix %s: it leaves the mount table's names", prefix);
  return false;
}
} // namespace

void MountedResources::store(const std::string &name, std::vector<char> &&bytes)
{
  // The shared vector is made before the lock is taken, keeping the locked section short.
  MountedBytes shared = std::make_shared<const std::vector<char>>(std::move(bytes));
  std::lock_guard<std::mutex> guard(lock);
  auto it = files.find(name);
  if (it != files.end())
    it->second = std::move(shared);
  else
    files.emplace(name, std::move(shared));
}

bool MountedResources::mountFile(const char *prefix, const VyPath &path)
{
  if (!valid_prefix(prefix))
    return false;
  VyPath full = path.isAbsolute() ? path : vy_executable_path().getParent().join(path.str());
  if (!vy_exists(full))
  {
    debug("File %s doesn't exist", full.c_str());
    return false;
  }
  debug("Mounting %s...", full.c_str());
  int error = 0;
  // ZIP_CHECKCONS makes the open run the archive's consistency checks; ZIP_RDONLY prevents writes.
  zip_t *archive = zip_open(full.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    debug("Couldn't open %s, error %d", full.c_str(), error);
    return false;
  }
  readZipEntries(prefix, archive);
  zip_discard(archive);
  return true;
}

bool MountedResources::mountZipMemory(const char *prefix, const std::vector<uint8_t> &bytes)
{
  if (!prefix || bytes.empty() || !valid_prefix(prefix))
    return false;
  zip_error_t error;
  zip_error_init(&error);
  // Last argument 0: the source does not free the vector, which outlives the archive because the
  // archive is discarded before returning.
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source)
  {
    const char *text = zip_error_strerror(&error);
    debug("Couldn't create %u bytes len zip buffer, error %d (%s)", unsigned(bytes.size()), zip_error_code_zip(&error),
      text ? text : "");
    zip_error_fini(&error);
    return false;
  }
  zip_t *archive = zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    const char *text = zip_error_strerror(&error);
    debug("Couldn't open in-memory %d bytes size .zip file, error %d (%s)", int(bytes.size()), zip_error_code_zip(&error),
      text ? text : "");
    // When the open fails the source still belongs to the caller and must be freed here; after a
    // successful open the archive owns it.
    zip_source_free(source);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  readZipEntries(prefix, archive);
  zip_discard(archive); // releases the source
  return true;
}

void MountedResources::readZipEntries(const char *prefix, zip_t *archive)
{
  zip_int64_t count = zip_get_num_entries(archive, 0);
  // One scratch buffer of 102400 bytes, reused for every entry; a larger entry grows it to at
  // least double, so 150000 bytes grows it to 204800 and 300000 to 300000.
  std::vector<char> buffer(102400, 0);
  for (zip_int64_t i = 0; i < count; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    // Entries without a name or size, or larger than INT_MAX, are skipped, because streams take
    // int sizes.
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(INT_MAX))
    {
      debug("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    std::optional<std::string> name = join_mount_name(prefix, st.name);
    if (!name)
    {
      debug("Refused %s in .zip: its name leaves the mount folder", st.name);
      continue;
    }
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
    if (!entry)
    {
      debug("Couldn't open %s in .zip", name->c_str());
      debug("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    size_t size = size_t(st.size);
    if (size > buffer.size())
      buffer.resize(size > buffer.size() * 2 ? size : buffer.size() * 2, 0);
    // A zero-size entry skips the data read but still takes the tail read below.
    zip_int64_t got = size ? zip_fread(entry, buffer.data(), size) : 0;
    // One more read reaches the entry's end, where the archive checks the CRC: bytes that do
    // not match it are not mounted.
    char tail = 0;
    bool intact = got == zip_int64_t(size) && zip_fread(entry, &tail, 1) == 0;
    zip_fclose(entry);
    if (!intact)
    {
      debug("Couldn't read %s from .zip", name->c_str());
      debug("Couldn't retrieve information about file #%d in .zip", int(i));
      continue;
    }
    // Copies exactly size bytes into a fresh vector; the scratch buffer stays for the next entry.
    store(*name, std::vector<char>(buffer.begin(), buffer.begin() + ptrdiff_t(size)));
    debug("Mounted %s", name->c_str());
  }
}

bool MountedResources::mountFolder(const char *prefix, const VyPath &folder)
{
  if (!valid_prefix(prefix))
    return false;
  VyPath full = folder.isAbsolute() ? folder : vy_current_folder().join(folder.str());
  if (!vy_folder_exists(full))
  {
    debug("Couldn't mount folder %s, it doesn't exist", full.c_str());
    return false;
  }
  // The folder's real path is resolved once; if it cannot be resolved, every file below it is
  // refused.
  const std::string realFolder = real_path(full.str());
  for (const VyPath &file : vy_find_files(full, "*", true))
  {
    std::optional<std::string> name = join_mount_name(prefix, file.relativeTo(full).str());
    if (!name)
      continue;
    // Only files that really lie inside the folder: a symbolic link that leads elsewhere would
    // let the folder's content name any file of the machine.
    if (realFolder.empty() || !lies_inside(realFolder, real_path(file.str())))
    {
      debug("Refused %s: it lies outside %s", file.c_str(), full.c_str());
      continue;
    }
    std::vector<uint8_t> bytes;
    // A file that cannot be read or is over INT_MAX bytes is skipped without a log line.
    if (!vy_read_file(file, bytes) || bytes.size() > size_t(INT_MAX))
      continue;
    store(*name, std::vector<char>(bytes.begin(), bytes.end()));
    debug("Mounted %s", name->c_str());
  }
  return true;
}

MountedBytes MountedResources::getBytes(const char *name) const
{
  if (!name || !*name)
    return nullptr;
  // Normalised the same way as stored names, so any spelling of a mounted name finds it.
  std::optional<std::string> key = normalize_mount_name(name);
  if (!key)
    return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  auto it = files.find(*key);
  // The shared pointer is copied while the lock is held, so the bytes stay alive after a later
  // remount or unmountAll.
  return it == files.end() ? nullptr : it->second;
}

MountedStreamPtr MountedResources::getFile(const char *name) const
{
  MountedBytes bytes = getBytes(name);
  if (!bytes)
    return nullptr;
  return std::make_unique<MountedStream>(std::move(bytes));
}

MountedStreamPtr MountedResources::findFile(const VyPath &name) const { return getFile(name.c_str()); }

void MountedResources::unmountAll()
{
  std::lock_guard<std::mutex> guard(lock);
  // Drops only the table's references; bytes still held by streams or callers are kept.
  files.clear();
}

size_t MountedResources::count() const
{
  std::lock_guard<std::mutex> guard(lock);
  return files.size();
}
