/*
 * Rebuilds the game's installed resource and texture packs to match a new read-only image, reusing
 * as much data already on disk as it can. patch_update_game_resources loads the new image and the
 * cached old one, and mounts each in turn so that load_res_pack_list reads the installed packs and
 * then the new packs' headers. PatchRun then runs a GRP pass and then a DxP pass. Each pass writes
 * every changed pack to a ".1" file beside it, copies items matched by name from the old packs,
 * leaves unmatched items unwritten, and renames the file over the installed pack. The result is
 * the share of the new packs' bytes that came from local data, in percent, or -1 on failure or
 * cancel.
 */
#include "launcher/shell/gameResPatcher/gameResPatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/shell/gameResPatcher/gameResPackInfo.h"
#include "launcher/shell/gameResPatcher/resPackList.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/engineString.h"
#include "prog/engine2/coreUtil/textureMetaData.h"
#include "prog/engine2/ioSys/fileStreams.h"
#include "prog/engine2/ioSys/streamUtil.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/vromfsImage.h"
#include "prog/engine2/osApiWrappers/vromfsMount.h"

namespace
{
// Size of copyBuf and the largest step of each read-and-write in copyBytes.
constexpr int COPY_PIECE = 32768;
// Largest new image file, in bytes, that patch_update_game_resources_from_file will read.
constexpr int MAX_NEW_IMAGE_FILE = 0x8000000;

// The reported download size of a pack kind is total - reused - identical: with total 1000, reused
// 600 and identical 100 it is 300.
struct Counters
{
  int64_t total = 0;     // sizes of the new packs handled
  int64_t reused = 0;    // bytes that came from local data
  int64_t identical = 0; // sizes of new packs found already identical on disk
  int64_t processed = 0; // progress within the pass
};

// Whole percent, rounded down, and 100 when nothing was handled: 300 of 1200 gives 25.
int64_t reuse_percent(int64_t available, int64_t total) { return total ? available * 100 / total : 100; }

// Where an item of a new pack was found among the old packs.
struct OldItem
{
  int pack = -1;
  int item = -1;
  // True when the old item can stand in for the new one: the same size for a resource, or the same
  // format and dimensions for a texture.
  bool matched = false;
};

// A loaded read-only image, mounted while a list is read; unmounted and freed on every way out.
struct HeldImage
{
  VromfsImage *img = nullptr;
  std::string mountPoint; // the mount table keeps (and normalises) this buffer while mounted
  bool mounted = false;

  explicit HeldImage(VromfsImage *i) : img(i) {}
  ~HeldImage() { release(); }
  HeldImage(const HeldImage &) = delete;
  HeldImage &operator=(const HeldImage &) = delete;

  // vromfs_mount gets the member's buffer rather than the argument's, so the text stays alive for
  // as long as the image is mounted.
  void mount(const std::string &point)
  {
    mountPoint = point;
    mounted = vromfs_mount(img, true, mountPoint.data());
  }
  void unmount()
  {
    if (mounted)
      vromfs_unmount(img);
    mounted = false;
  }
  // Calling it again does nothing, because img and mounted are reset.
  void release()
  {
    unmount();
    if (img)
      default_allocator->free(img);
    img = nullptr;
  }
};

// Searches the preferred pack (the old pack at the new pack's own path) first, then the others in
// list order. The first pack that holds the name decides, even when its size differs: the result
// is then unmatched and no later pack is tried. When no pack holds the name, pack stays -1.
OldItem find_old_res(std::vector<std::unique_ptr<GrpPackInfo>> &old, int preferred, const char *name, int64_t size)
{
  if (preferred >= 0)
  {
    int j = old[size_t(preferred)]->findRes(name);
    if (j >= 0)
      return {preferred, j, old[size_t(preferred)]->records[size_t(j)].size == size};
  }
  for (size_t k = 0; k < old.size(); k++)
  {
    if (int(k) == preferred)
      continue;
    int j = old[k]->findRes(name);
    if (j >= 0)
    {
      debug("moved res: %s  sz=%d", name, int(size));
      return {int(k), j, old[k]->records[size_t(j)].size == size};
    }
  }
  debug("new res: %s  sz=%d", name, int(size));
  return {};
}

// Sizes are not compared, because copyItems copies the common part and fills the rest with zeros.
bool same_texture_header(const DxpTexture &a, const DxpTexture &b)
{
  return a.dim[0] == b.dim[0] && a.dim[1] == b.dim[1] && a.format == b.format;
}

// Uses the same search order and first-hit rule as find_old_res, but matches on the texture header
// instead of the size.
OldItem find_old_tex(std::vector<std::unique_ptr<DxpPackInfo>> &old, int preferred, const char *base_name, const DxpTexture &tex)
{
  if (preferred >= 0)
  {
    int j = old[size_t(preferred)]->findTex(base_name);
    if (j >= 0)
      return {preferred, j, same_texture_header(old[size_t(preferred)]->textures[size_t(j)], tex)};
  }
  for (size_t k = 0; k < old.size(); k++)
  {
    if (int(k) == preferred)
      continue;
    int j = old[k]->findTex(base_name);
    if (j >= 0)
    {
      debug("moved tex: %s  sz=%d", base_name, int(tex.size));
      return {int(k), j, same_texture_header(old[k]->textures[size_t(j)], tex)};
    }
  }
  debug("new tex: %s  sz=%d", base_name, int(tex.size));
  return {};
}

// Holds the old and new pack lists and the counters of one run. pass is called for GRP and then
// for DxP, with closeReaders between them. Each pass shrinks its old list as packs are replaced.
class PatchRun
{
public:
  PatchRun(IGameResPatchProgressBar *progress, bool dry_run) : progressBar(progress), dryRun(dry_run), copyBuf(COPY_PIECE) {}

  std::vector<std::unique_ptr<GrpPackInfo>> oldGrp, newGrp;
  std::vector<std::unique_ptr<DxpPackInfo>> oldDxp, newDxp;
  Counters grp, dxp;

  void setStage(int stage)
  {
    if (progressBar)
      progressBar->setStage(stage);
  }
  void closeReaders()
  {
    for (auto &r : readers)
      r.reset();
  }

  // One pass over the new packs of a kind; false when cancelled.
  template <typename Info>
  bool pass(std::vector<std::unique_ptr<Info>> &new_list, std::vector<std::unique_ptr<Info>> &old_list, Counters &c)
  {
    // readers must stay parallel to old_list: it is resized here, and packPass erases the same
    // index from both.
    readers.clear();
    readers.resize(old_list.size());
    passTotal = 0;
    for (const auto &p : new_list)
      passTotal += p->packSize;
    for (const auto &p : new_list)
    {
      if (cancelled())
      {
        closeReaders();
        return false;
      }
      if (!packPass(*p, old_list, c))
      {
        closeReaders();
        return false;
      }
      // Counted after each pack, including identical packs and packs whose temp file could not be
      // created.
      c.total += p->packSize;
    }
    return true;
  }

private:
  IGameResPatchProgressBar *progressBar;
  bool dryRun;
  std::vector<char> copyBuf;
  std::vector<uint8_t> headBuf;
  std::vector<std::unique_ptr<FullFileLoadCB>> readers; // parallel to the old list of the pass
  int64_t passTotal = 0;

  bool cancelled() { return progressBar && progressBar->isCancelled(); }
  // Progress is in tenths of a percent of the pass: 250 processed bytes of 1000 report 250.
  void reportProgress(const Counters &c)
  {
    if (progressBar && passTotal > 0)
      progressBar->setProgress(int(c.processed * 1000 / passTotal));
  }

  // The reader of old pack k, opened on first use; null when the file cannot be opened.
  template <typename Info>
  FullFileLoadCB *reader(std::vector<std::unique_ptr<Info>> &old_list, int k)
  {
    // A failed open is not remembered, so the next item drawn from that pack tries again.
    if (!readers[size_t(k)])
    {
      auto r = std::make_unique<FullFileLoadCB>(old_list[size_t(k)]->path.c_str());
      if (!r->fileHandle)
        return nullptr;
      readers[size_t(k)] = std::move(r);
    }
    return readers[size_t(k)].get();
  }

  // True when the pack on disk already begins with the new head copy.
  template <typename Info>
  bool isIdentical(const Info &p)
  {
    FileHandle fh = file_open(p.path.c_str(), OF_READ | OF_QUIET);
    if (!fh)
      return false;
    // The buffer grows by at least half and to at least 64 bytes, so slightly larger head copies
    // in a row do not reallocate each time.
    const size_t need = p.headCopy.size();
    if (headBuf.size() < need)
      headBuf.resize(std::max({need, headBuf.size() + headBuf.size() / 2, size_t(64)}));
    int n = file_read(fh, headBuf.data(), int(need));
    file_close(fh);
    // A file shorter than the head copy cannot already be the new pack, so it is rebuilt.
    if (n < int(need))
    {
      debug("damaged %s", p.path.c_str());
      return false;
    }
    return memcmp(headBuf.data(), p.headCopy.data(), need) == 0;
  }

  // Copies up to size bytes from the reader's position to the output's; stops at the first short
  // read or write. Returns the count copied.
  int64_t copyBytes(FileHandle in, FileHandle out, int64_t size)
  {
    int64_t done = 0;
    while (done < size)
    {
      int piece = int(std::min<int64_t>(size - done, COPY_PIECE));
      int r = file_read(in, copyBuf.data(), piece);
      if (r <= 0)
        break;
      int w = file_write(out, copyBuf.data(), r);
      if (w > 0)
        done += w;
      // A short read means the input ended and a short write means the output failed; either one
      // ends the copy, and done counts only the bytes written.
      if (w != r || r < piece)
        break;
    }
    return done;
  }

  template <typename Info>
  bool packPass(Info &p, std::vector<std::unique_ptr<Info>> &old_list, Counters &c)
  {
    // Any file left at this path is removed when the pack turns out identical.
    const std::string tmp = p.path + ".1";
    // Only the head copy is compared; a pack whose head and header match is counted whole as
    // identical and left untouched.
    if (isIdentical(p))
    {
      debug("skipping identical %s", p.path.c_str());
      file_remove(tmp.c_str());
      c.identical += p.packSize;
      c.processed += p.packSize;
      reportProgress(c);
      return true;
    }

    // The first old pack whose path equals the new one's, ignoring case.
    int preferred = -1;
    for (size_t k = 0; k < old_list.size() && preferred < 0; k++)
      if (str_icmp(old_list[k]->path.c_str(), p.path.c_str()) == 0)
        preferred = int(k);

    // The new pack is written beside the installed one and renamed over it when complete, so that
    // the pack on disk is always either the old or the new one.
    std::unique_ptr<FullFileSaveCB> out;
    if (!dryRun)
    {
      out = std::make_unique<FullFileSaveCB>(tmp.c_str(), OF_WRITE | OF_CREATE);
      if (!out->fileHandle)
      {
        logerr("failed to create temp: %s", tmp.c_str());
        // Returns true, so the pass goes on with the next pack and this one stays as installed.
        return true;
      }
      // Items go out in whole pieces at scattered offsets: the stdio buffer of a disk file (disk
      // handles are C streams, fileIo.h) would only split each piece into two writes and a copy.
      if (!file_is_mem_handle(out->fileHandle))
        setvbuf(static_cast<FILE *>(out->fileHandle), nullptr, _IONBF, 0);
      // Writing the last 4 bytes first sizes the file to packSize at once, so items can be written
      // at any offset. With packSize 5000 these are bytes 4996 to 4999.
      const uint8_t zeros[4] = {};
      out->seekTo(int(p.packSize - 4));
      out->write(zeros, 4);
      out->seekTo(0);
      out->write(p.headCopy.data(), int(p.headCopy.size()));
    }
    // The head copy is counted as reused local data, in dry runs too.
    c.reused += int64_t(p.headCopy.size());
    c.processed += int64_t(p.headCopy.size());

    // copyItems fails only on cancel; the partial temp file is closed before it is removed.
    if (!copyItems(p, old_list, preferred, out.get(), c))
    {
      if (out)
      {
        out.reset();
        file_remove(tmp.c_str());
      }
      return false;
    }

    if (preferred >= 0)
    {
      // Its successor replaces it: later packs can no longer draw from it.
      readers.erase(readers.begin() + preferred);
      // The reader at this index was erased just above, which keeps readers parallel to old_list.
      old_list.erase(old_list.begin() + preferred);
    }
    if (out)
    {
      out.reset();
      if (!file_rename(tmp.c_str(), p.path.c_str()))
      {
        logerr("failed to replace %s", p.path.c_str());
        file_remove(tmp.c_str());
      }
    }
    return true;
  }

  bool copyItems(GrpPackInfo &p, std::vector<std::unique_ptr<GrpPackInfo>> &old_list, int preferred, FullFileSaveCB *out, Counters &c)
  {
    for (size_t i = 0; i < p.records.size(); i++)
    {
      if (cancelled())
        return false;
      const GrpResRecord &rec = p.records[i];
      const char *name = p.recordName(i);
      // A record without a name is never reused.
      OldItem found = name ? find_old_res(old_list, preferred, name, rec.size) : OldItem{};
      // Unmatched data is counted as processed but not written, so its range stays as the
      // pre-sized file left it.
      if (!found.matched)
      {
        c.processed += rec.size;
        reportProgress(c);
        continue;
      }
      FullFileLoadCB *in = reader(old_list, found.pack);
      // When the old pack cannot be opened, the item is neither copied nor counted as processed.
      if (!in)
        continue;
      if (dryRun)
        c.reused += rec.size;
      else
      {
        const GrpResRecord &old = old_list[size_t(found.pack)]->records[size_t(found.item)];
        out->seekTo(int(rec.ofs));
        // A failed seek counts as nothing copied, and only a full copy counts as reused.
        int64_t copied = file_seek_to(in->fileHandle, int(old.ofs)) == -1 ? 0 : copyBytes(in->fileHandle, out->fileHandle, rec.size);
        if (copied == rec.size)
          c.reused += rec.size;
      }
      c.processed += rec.size;
      reportProgress(c);
    }
    return true;
  }

  bool copyItems(DxpPackInfo &p, std::vector<std::unique_ptr<DxpPackInfo>> &old_list, int preferred, FullFileSaveCB *out, Counters &c)
  {
    String base;
    for (size_t i = 0; i < p.textures.size(); i++)
    {
      if (cancelled())
        return false;
      const DxpTexture &tex = p.textures[i];
      // The texture's range in the new pack, fill included: ofs 1000 and size 117 give a fill of 3
      // and a span of 120, ending at 1120, a multiple of 8.
      const int64_t span = int64_t(tex.size) + p.alignFill(i);
      TextureMetaData meta;
      // decodeFileName gives the name without its texture options, kept in base; a null name skips
      // the search.
      const char *base_name = meta.decodeFileName(p.names[i], &base);
      OldItem found = base_name ? find_old_tex(old_list, preferred, base_name, tex) : OldItem{};
      if (!found.matched)
      {
        c.processed += span;
        reportProgress(c);
        continue;
      }
      FullFileLoadCB *in = reader(old_list, found.pack);
      if (!in)
        continue;
      if (dryRun)
        c.reused += span;
      else
      {
        const DxpTexture &old = old_list[size_t(found.pack)]->textures[size_t(found.item)];
        // When the header matches but the size changed, only the first bytes are shared: with old
        // size 100, new size 117 and span 120, it copies 100 bytes and writes 20 zeros.
        const int64_t common = std::min<int64_t>(old.size, tex.size);
        out->seekTo(int(tex.ofs));
        int64_t copied = file_seek_to(in->fileHandle, int(old.ofs)) == -1 ? 0 : copyBytes(in->fileHandle, out->fileHandle, common);
        // The rest of the range (alignment fill, and what a grown texture adds) is zero.
        stream_write_zeros(*out, int(span - common));
        // The position after the zeros is the span's end; it is restored after the copied part is
        // zeroed again.
        if (copied < common)
        {
          // Partly copied data is of no use: zero it again.
          int pos = out->tell();
          out->seekTo(int(tex.ofs));
          stream_write_zeros(*out, int(common));
          out->seekTo(pos);
        }
        else
          c.reused += span;
      }
      c.processed += span;
      reportProgress(c);
    }
    return true;
  }
};

// Joins two path parts with "/".
std::string format_path(const char *a, const char *b) { return std::string(a) + "/" + b; }
} // namespace

// Returns -1 for missing arguments, an unloadable new image, unreadable pack lists or a cancel. It
// returns 0 when the cached old image cannot be loaded, before any pack is touched. Otherwise it
// returns the reuse percent.
int patch_update_game_resources(const char *root, const void *new_image, int new_image_size, const char *mount,
  IGameResPatchProgressBar *progress, bool dry_run, const char *cache_fn, const char *list_fn)
{
  PatchRun run(progress, dry_run);
  run.setStage(0);
  if (!root || !mount || !cache_fn || !list_fn)
  {
    logerr("patch_update_game_resources: missing argument");
    return -1;
  }
  debug("patch_update_game_resources%s\n    root=<%s>\n    new_vfomfs_sz=%d\n    mount=<%s>\n    cache_fn=<%s> res_list_fn=<%s>\n",
    dry_run ? " [DRY RUN]" : "", root, new_image_size, mount, cache_fn, list_fn);

  HeldImage newImg(new_image && new_image_size > 0 ? load_vromfs_image(new_image, new_image_size, default_allocator) : nullptr);
  if (!newImg.img)
  {
    logerr("failed to load new VROMFS ptr=%p sz=%d", new_image, new_image_size);
    return -1;
  }
  const std::string packFolder = format_path(root, mount);
  const std::string cachePath = format_path(packFolder.c_str(), cache_fn);
  const std::string listPath = format_path(packFolder.c_str(), list_fn);
  HeldImage oldImg(load_vromfs_dump(cachePath.c_str(), default_allocator));
  if (!oldImg.img)
  {
    logwarn("failed to load old VROMFS %s", cachePath.c_str());
    return 0;
  }
  // With root "game", mount "res" gives the mount point "game/" and mount "data" gives
  // "game/data/".
  std::string mountPoint = std::string(root) + "/";
  if (strcmp(mount, "res") != 0)
    mountPoint += std::string(mount) + "/";

  oldImg.mount(mountPoint);
  // The same list path is read under each image in turn: the installed packs first, then the new
  // packs' headers.
  bool ok = load_res_pack_list(listPath.c_str(), packFolder.c_str(), run.oldGrp, run.oldDxp, false, progress);
  oldImg.unmount();
  if (!ok)
  {
    logerr("can't load old packs");
    return -1;
  }
  newImg.mount(mountPoint);
  ok = load_res_pack_list(listPath.c_str(), packFolder.c_str(), run.newGrp, run.newDxp, true, progress);
  newImg.unmount();
  // Both images are freed before the passes; the new image's bytes are still in new_image for the
  // cache write below.
  oldImg.release();
  newImg.release();
  if (!ok)
  {
    logerr("can't load new pack headers");
    return -1;
  }
  run.setStage(1);

  if (!run.pass(run.newGrp, run.oldGrp, run.grp))
    return -1;
  run.setStage(2);
  // Drops the GRP pass's open old packs before the DxP pass starts.
  run.closeReaders();
  if (!run.pass(run.newDxp, run.oldDxp, run.dxp))
    return -1;
  run.setStage(3);

  // The new image replaces the cache only after both passes have finished, so a cancelled or
  // failed run leaves the old cache in place.
  if (!dry_run)
  {
    file_remove(cachePath.c_str());
    FullFileSaveCB out(cachePath.c_str(), OF_WRITE | OF_CREATE);
    out.write(new_image, new_image_size);
  }
  run.closeReaders();

  const Counters &g = run.grp, &d = run.dxp;
  // Identical packs count as available, along with the reused bytes.
  const int64_t result = reuse_percent(g.reused + g.identical + d.reused + d.identical, g.total + d.total);
  debug("patch_update_game_resources results:\n"
        "    GRP (total/reused/ident)  %11lld / %11lld / %11lld\n"
        "    DxP (total/reused/ident)  %11lld / %11lld / %11lld\n"
        "    Reuse    (GRP/DxP/total)  %3lld%% / %3lld%% / %3lld%%\n"
        "    Download (GRP+DxP=total)  %11lld + %11lld = %11lld\n"
        "    %s\n",
    (long long)g.total, (long long)g.reused, (long long)g.identical, (long long)d.total, (long long)d.reused,
    (long long)d.identical, (long long)reuse_percent(g.reused + g.identical, g.total),
    (long long)reuse_percent(d.reused + d.identical, d.total), (long long)result,
    (long long)(g.total - g.reused - g.identical), (long long)(d.total - d.reused - d.identical),
    (long long)(g.total - g.reused - g.identical + d.total - d.reused - d.identical), dry_run ? "NO DATA CHANGED" : "FILES UPDATED");
  return int(result);
}

int patch_update_game_resources_from_file(const char *root, const char *new_image_path, const char *mount,
  IGameResPatchProgressBar *progress, bool dry_run, const char *cache_fn, const char *list_fn)
{
  FileHandle h = file_open(new_image_path, OF_READ);
  const int len = h ? file_length(h) : -1;
  debug("new_vromfs_fn=%s handle=%d  sz=%d\n", new_image_path, int(intptr_t(h)), len);
  if (!h)
    return -1;
  // An empty file passes this check but yields size 0, which patch_update_game_resources refuses.
  if (len < 0 || len > MAX_NEW_IMAGE_FILE)
  {
    file_close(h);
    return -1;
  }
  // At least 64 bytes, so the buffer is never empty, even for an empty file.
  std::vector<uint8_t> buf(size_t(std::max(len, 64)));
  const int got = file_read(h, buf.data(), len);
  file_close(h);
  return patch_update_game_resources(root, buf.data(), std::max(got, 0), mount, progress, dry_run, cache_fn, list_fn);
}
