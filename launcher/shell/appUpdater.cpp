#include "launcher/shell/appUpdater.h"

#include "launcher/shell/updateArchiveCheck.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/downloader/vydObsolete.h"
#include "vyplex/downloader/vydSafePath.h"
#include "vyplex/session/vySession.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <zip.h>

namespace
{
// Set while this thread starts the download's fetch: a fetch that ends before it runs reports
// its finish right there, on a thread that may be running a version request.
thread_local bool starting_fetch = false;

// The update-service fetch that also hands the digest of its answer to the updater.
class AppUpdateFetch final : public VypmasterGetFile
{
public:
  AppUpdateFetch(AppUpdater &owner, int tries, const std::string &failback) :
    VypmasterGetFile(tries, failback), owner_(owner)
  {
  }
  void onData(const std::string &url, const std::vector<uint8_t> &data) override
  {
    if (downloading)
      owner_.setAnswerMd5(expectedMd5);
    VypmasterGetFile::onData(url, data);
  }

private:
  AppUpdater &owner_;
};

std::string md5_of(const std::vector<uint8_t> &bytes) { return vy_md5_hex(bytes.data(), bytes.size()); }

// Reads an open entry whole; its declared size is checked, never trusted for a buffer.
bool read_entry(zip_file_t *entry, zip_uint64_t size, std::vector<uint8_t> &out)
{
  out.clear();
  out.reserve(size_t(std::min<zip_uint64_t>(size, zip_uint64_t(16) << 20)));
  uint8_t buffer[65536];
  for (;;)
  {
    const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
    if (n < 0)
      return false;
    if (n == 0)
      break;
    if (out.size() + size_t(n) > size)
      return false;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out.size() == size;
}

struct EntryCloser
{
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};
} // namespace

AppUpdaterAddresses &app_updater_addresses()
{
  static AppUpdaterAddresses addresses{vy_url_base(vy_session_default_url(VySession::GameVersionUrl)),
    vy_session_default_url(VySession::UpdateFailbackAddress)};
  return addresses;
}

AppUpdater::AppUpdater(AppUpdateClient &client, uint32_t tries_) :
  tries(tries_), client_(client), addresses_(app_updater_addresses())
{
}

AppUpdater::~AppUpdater()
{
  stopping_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // Neither the fetch nor a listed request can go while the lock is held: their finish, which
  // comes before they go, takes it.
  for (const auto &request : versionRequests_)
    VyHttp::instance()->cancelRequest(request.second);
  if (fetch_)
    fetch_->cancel();
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void AppUpdater::requestVersion()
{
  versionStage = true;
  if (stopping_ || client_.isUpdateStopped())
    return;
  std::string url = addresses_.base + "/launcher/version.php";
  std::string pin;
  if (failbackUsed)
  {
    const std::string &address = addresses_.failback;
    if (vy_is_ip_address(address))
      pin = vy_url_host(url) + ":" + std::to_string(vy_http_url_port(url)) + ":" +
            (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    else
      vy_url_replace_host(url, address);
  }
  startVersionRequest(url, pin);
}

void AppUpdater::startVersionRequest(const std::string &url, const std::string &pin)
{
  VyHttp *http = VyHttp::instance();
  VyHttp::Handle request = http->newRequest(url, VyHttp::GET, {{"app_id", client_.getAppId()}}, {}, this);
  if (!pin.empty())
    http->pinAddress(request, pin);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
    versionRequests_[request] = request;
  }
  // A request that cannot run reports its error and finish here.
  http->startRequest(request);
}

void AppUpdater::downloadUpdate()
{
  versionStage = false;
  // The file's own type, not the version answer's: empty when the file comes without one.
  mimeType.clear();
  if (stopping_ || client_.isUpdateStopped())
    return;
  const std::string local = client_.getLocalVersion();
  const VyHttp::Fields fields{{"app_id", client_.getAppId()}, {"consist", "1"}, {"ver", local.empty() ? "-" : local}};
  AppUpdateFetch *fetch = new AppUpdateFetch(*this, int(tries), addresses_.failback);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
    fetch_ = fetch;
  }
  starting_fetch = true;
  VyHttp::Handle handle = fetch->getFile(addresses_.base + "/launcher/update.php", fields, this);
  starting_fetch = false;
  // Ended before it ran: the outcome and finish have come, and the fetch is ours to delete.
  if (!handle)
    delete fetch;
}

bool AppUpdater::onStart(const std::string &) { return !stopping_ && !client_.isUpdateStopped(); }

bool AppUpdater::onHeaders(const std::string &, const std::map<std::string, std::string> &headers)
{
  for (const auto &header : headers)
    if (vy_lower_ascii(header.first) == "content-type")
    {
      mimeType = header.second;
      break;
    }
  return true;
}

void AppUpdater::onData(const std::string &, const std::vector<uint8_t> &data)
{
  if (!versionStage)
  {
    client_.onUpdateReceived(data, mimeType);
    return;
  }
  const std::string local = client_.getLocalVersion();
  const bool same = data.size() == local.size() && std::equal(data.begin(), data.end(), local.begin());
  client_.onVersionChecked(!same);
}

void AppUpdater::onError(const std::string &url, int code)
{
  if (!versionStage)
  {
    client_.onDownloadFailed(code);
    return;
  }
  if (code == 42 || failbackUsed || addresses_.failback.empty() || stopping_)
  {
    client_.onVersionCheckFailed(code);
    return;
  }
  debug("Couldn't work with %s, doing failback call", url.c_str());
  failbackUsed = true;
  requestVersion();
}

void AppUpdater::onFinish(const std::string &)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const VyHttp::HttpReq *by = VyHttp::currentRequest();
  if (starting_fetch || !by || !versionRequests_.erase(by))
    fetch_ = nullptr;
  --pending_;
  finished_.notify_all();
}

void AppUpdater::onProgress(const std::string &, int) {}

bool AppUpdater::installUpdate(const std::vector<uint8_t> &body, const std::string &type, const VyPath &targetFolder,
  const VyPath &tempFolder)
{
  std::string kind = type;
  if (kind.empty() && body.size() >= 5)
  {
    if (body[0] == 'M' && body[1] == 'Z')
      kind = "application/octet-stream";
    else if (body[0] == 'P' && body[1] == 'K' && body[2] == 3 && body[3] == 4)
      kind = "application/zip";
  }
  if (kind != "application/zip")
  {
    debug("Unknown update MIME %s", kind.c_str());
    return false;
  }
  return unpackZip(body, targetFolder, tempFolder);
}

bool AppUpdater::unpackZip(const std::vector<uint8_t> &body, const VyPath &targetFolder, const VyPath &tempFolder)
{
  const std::string appId = client_.getAppId();
  // The identifier names the archive's file: it stays one plain name in the temporary folder.
  if (appId.empty() || !vyd_is_plain_component(appId))
  {
    debug("Update name %s is no file name", appId.c_str());
    return false;
  }
  if (!answerMd5.empty() && md5_of(body) != vy_lower_ascii(answerMd5))
  {
    debug("Update %s doesn't match its hash %s", appId.c_str(), answerMd5.c_str());
    return false;
  }
  const VyPath archivePath = vy_unique_name(tempFolder.join(appId + ".zip"));
  if (archivePath.empty() || client_.isUpdateStopped() || !vy_write_file(archivePath, body) || client_.isUpdateStopped())
    return false;
  return unpackArchive(archivePath, targetFolder);
}

bool AppUpdater::unpackArchive(const VyPath &archivePath, const VyPath &targetFolder)
{
  int error = 0;
  zip_t *archive = zip_open(archivePath.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (!archive)
  {
    debug("Couldn't open %s, error %d", archivePath.c_str(), error);
    return false;
  }
  // Nothing is touched when any entry would leave the folder.
  std::string detail;
  if (check_update_archive(archive, false, detail) != UpdateArchiveFault::None)
  {
    debug("Update %s has an entry leaving its folder: %s", archivePath.c_str(), detail.c_str());
    zip_discard(archive);
    return false;
  }

  // Replaced file -> its backup; the first backup of a file is the one restored.
  std::map<std::string, std::string> backups;
  // Files the update made where there was none.
  std::set<std::string> created;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; ok && i < count; ++i)
  {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0 || !st.name)
      continue;
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, zip_uint64_t(i), 0));
    if (!entry)
    {
      zip_error_t *err = zip_get_error(archive);
      const char *text = zip_error_strerror(err);
      debug("Couldn't open file %s in %s. Error %d (%s)", st.name, archivePath.c_str(), zip_error_code_zip(err),
        text ? text : "");
      ok = false;
      break;
    }
    if (client_.isUpdateStopped())
    {
      ok = false;
      break;
    }
    std::string name;
    bool isFolder = false;
    VyPath target;
    // Checked above; a symbolic link already on the way out of the folder is refused here.
    if (!update_entry_name(st.name, name, isFolder) || !vyd_path_inside(targetFolder, name, target))
    {
      debug("Couldn't unpack file %s from %s", st.name, archivePath.c_str());
      ok = false;
      break;
    }
    if (isFolder)
    {
      // A folder entry makes its folder; it never replaces a file, nor a file a folder.
      if (!vy_is_folder(target) && (vy_exists(target) || !vy_create_folders(target)))
      {
        debug("Couldn't unpack file %s from %s", st.name, archivePath.c_str());
        ok = false;
      }
      continue;
    }
    if (!client_.shouldUpdateFile(target))
    {
      debug("Skipped update of %s", target.c_str());
      continue;
    }
    // The entry is read, and accepted, before the old file moves away: a skipped file stays.
    std::vector<uint8_t> bytes;
    if (client_.isUpdateStopped() || !read_entry(entry.get(), st.size, bytes))
    {
      if (!client_.isUpdateStopped())
        debug("Couldn't unpack file %s from %s", st.name, archivePath.c_str());
      ok = false;
      break;
    }
    if (client_.isUpdateStopped())
    {
      ok = false;
      break;
    }
    if (!client_.acceptFile(target, bytes))
    {
      debug("Skipped update of %s", target.c_str());
      continue;
    }
    if (vy_is_folder(target))
    {
      debug("Couldn't unpack file %s from %s", st.name, archivePath.c_str());
      ok = false;
      break;
    }
    if (vy_exists(target))
    {
      if (!created.count(target.str()))
      {
        VyPath backup;
        if (client_.isUpdateStopped() || !vy_move_to_obsolete_ex(target, targetFolder, &backup))
        {
          ok = false;
          break;
        }
        backups.emplace(target.str(), backup.str());
      }
    }
    else
      created.insert(target.str());
    if (!vy_create_folders(target.getParent()) || !vy_write_file(target, bytes))
    {
      debug("Couldn't unpack file %s from %s", st.name, archivePath.c_str());
      ok = false;
      break;
    }
    debug("Updated %s", target.c_str());
    if ((st.valid & ZIP_STAT_MTIME) && !vy_set_file_mtime(target, int64_t(st.mtime)))
      debug("Couldn't set time of %s", target.c_str());
  }

  if (!ok && (!backups.empty() || !created.empty()))
  {
    debug("Update failed, restoring files from backup");
    for (const auto &[file, backup] : backups)
    {
      if (vy_move_file(VyPath(backup), VyPath(file), true))
        debug("Restored %s from %s", file.c_str(), backup.c_str());
      else
        debug("Couldn't rename %s to %s", backup.c_str(), file.c_str());
    }
    // What the failed update added goes too, so the folder holds the old files alone.
    for (const std::string &file : created)
      if (!vy_delete_file(VyPath(file)))
        debug("Couldn't remove file %s", file.c_str());
  }
  zip_discard(archive);
  return ok;
}

AppUpdate::SaveResult AppUpdater::saveUpdate(const std::vector<uint8_t> &body, const VyPath &target)
{
  const std::string md5 = vy_lower_ascii(answerMd5);
  if (md5.empty() || md5_of(body) != md5)
  {
    debug("Update %s doesn't match its hash %s", target.c_str(), md5.c_str());
    return SaveResult::Rejected;
  }
  std::string detail;
  switch (check_update_archive_bytes(body, true, detail))
  {
    case UpdateArchiveFault::None: break;
    case UpdateArchiveFault::Unreadable:
      debug("Update %s is no readable zip archive", target.c_str());
      return SaveResult::Rejected;
    case UpdateArchiveFault::UnsafeEntry:
      debug("Update %s has an entry leaving its folder: %s", target.c_str(), detail.c_str());
      return SaveResult::Rejected;
    case UpdateArchiveFault::NoVersion:
      debug("Update %s has no version: %s", target.c_str(), detail.c_str());
      return SaveResult::Rejected;
  }
  // A sound archive without a place to go.
  if (target.empty())
    return SaveResult::NotWritten;
  const VyPath temp = vy_unique_name(target);
  if (temp.empty())
    return SaveResult::NotWritten;
  std::vector<uint8_t> written;
  if (!vy_write_file(temp, body) || !vy_read_file(temp, written) || md5_of(written) != md5)
  {
    debug("Couldn't write %s", temp.c_str());
    vy_delete_file(temp);
    return SaveResult::NotWritten;
  }
  // One rename replaces the old archive: until here it is untouched.
  if (rename(temp.c_str(), target.c_str()) != 0)
  {
    debug("Couldn't rename %s to %s", temp.c_str(), target.c_str());
    vy_delete_file(temp);
    return SaveResult::NotWritten;
  }
  return SaveResult::Saved;
}

std::unique_ptr<AppUpdate> new_app_updater(AppUpdateClient &client, uint32_t tries)
{
  return std::make_unique<AppUpdater>(client, tries);
}
