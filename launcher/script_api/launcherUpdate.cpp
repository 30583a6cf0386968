#include "launcher/script_api/launcherUpdate.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/localizationScriptFunctions.h"
#include "launcher/script_api/scriptCallbacks.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/base/vyPath.h"
#include "vyplex/base/vyStrings.h"
#include "vyplex/session/vypmasterGetFile.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

namespace
{
// 8 capital letters, each one of A to Y.
std::string random_letters()
{
  std::random_device device;
  std::string out;
  for (int i = 0; i < 8; ++i)
  {
    const uint64_t r = uint32_t(device());
    out += char('A' + int((r * 25) >> 32));
  }
  return out;
}

// Empties the download folder of earlier downloads, or falls back to the temporary folder when
// it cannot be made.
VyPath prepare_download_folder(const VyPath &target)
{
  const VyPath folder = target.join("launcher_upd");
  if (vy_is_folder(folder))
  {
    for (const VyPath &file : vy_find_files(folder, "*", true))
      if (!vy_delete_file(file))
        vy_log("Couldn't remove file %s", file.c_str());
    return folder;
  }
  if (vy_create_folders(folder))
    return folder;
  const VyPath temp = vy_temp_folder();
  vy_log("Couldn't create folder %s, using temp folder %s", folder.c_str(), temp.c_str());
  return temp;
}

// The installer could not be saved: an error box on the main thread ("vyplex/err_save_file"
// naming the file, "vyplex/launcher_upd_caption" as caption), then the error closure.
class SaveFailedCb final : public ScriptCbOwnerVoid
{
public:
  SaveFailedCb(PivonObject *&closure, std::string path) : ScriptCbOwnerVoid(closure), path_(std::move(path)) {}
  void invoke(const PivonObject &closure) override
  {
    // The translation is text, not a format: only its first "%s" is replaced by the path.
    std::string text = script_get_loc_text("vyplex/err_save_file");
    const size_t at = text.find("%s");
    if (at != std::string::npos)
      text.replace(at, 2, path_);
    const std::string caption = script_get_loc_text("vyplex/launcher_upd_caption");
    shell_services().errorMessage(text.c_str(), caption.c_str());
    ScriptCbOwnerVoid::invoke(closure);
  }

private:
  std::string path_;
};

// The receiver of the installer fetch. Its closures reach the scripts only through the callback
// queue; it deletes itself after the fetch's one onFinish.
class UpdateCb final : public IHttpCallback
{
public:
  UpdateCb(PivonObject *progress, PivonObject *done, PivonObject *error, VyPath targetFolder, VyPath downloadFolder,
    std::string launcherId, std::string launcherVersion) :
    progress_(progress), done_(done), error_(error), targetFolder_(std::move(targetFolder)),
    downloadFolder_(std::move(downloadFolder)), launcherId_(std::move(launcherId)),
    launcherVersion_(std::move(launcherVersion))
  {
  }

  // Set before the fetch starts; valid while the fetch reports to this receiver.
  VypmasterGetFile *fetch = nullptr;

  bool onStart(const std::string &) override { return !script_shutdown_event.isSet(); }

  void onProgress(const std::string &, int percent) override
  {
    if (script_shutdown_event.isSet() || percent == lastPercent_)
      return;
    // A queued progress call of the same closure is replaced by the newer one.
    post_script_callback(new ScriptCbCalleeInt(progress_, true, percent));
    lastPercent_ = percent;
  }

  void onError(const std::string &, int code) override
  {
    if (script_shutdown_event.isSet())
      return;
    vy_log("Update error %d (%s)", code, curl_easy_strerror(CURLcode(code)));
    fail();
  }

  void onData(const std::string &, const std::vector<uint8_t> &body) override
  {
    if (script_shutdown_event.isSet())
      return;
    if (body.empty())
    {
      // Nothing to install: not an update.
      vy_log("Update error: the service sent an empty file");
      fail();
      return;
    }
    const std::string name = launcherId_ + "_" + launcherVersion_ + "_upd" + random_letters() + ".exe";
    const VyPath path = downloadFolder_.join(name);
    const VyPath partial = downloadFolder_.join(name + ".part");
    if (!save(partial, body))
    {
      vy_delete_file(partial);
      vy_log("Couldn't save %s", path.c_str());
      if (error_)
        post_script_callback(new SaveFailedCb(error_, path.c_str()));
      return;
    }
    if (!vy_move_file(partial, path, false))
    {
      vy_delete_file(partial);
      vy_log("Couldn't rename %s to %s", partial.c_str(), path.c_str());
      fail();
      return;
    }
    std::string args = "/DIR=\"" + std::string(targetFolder_.c_str()) + "\" /SILENT";
    if (launcher_state().justUpdate)
      args += " -cmd \"-justupdate\"";
    vy_log("Full updater command line: %s %s", path.c_str(), args.c_str());
    log_set_auto_flush(false);
    post_script_callback(new ScriptCbOwnerVoid(done_));
  }

  void onFinish(const std::string &) override { delete this; }

private:
  ~UpdateCb()
  {
    // Released on the main thread, after the progress calls already queued.
    free_script_object(progress_);
    free_script_object(done_);
    free_script_object(error_);
  }

  // Writes the file and reads it back: what is on disk must have the digest the service named
  // for the file.
  bool save(const VyPath &path, const std::vector<uint8_t> &body)
  {
    if (!vy_write_file(path, body))
      return false;
    std::vector<uint8_t> written;
    if (!vy_read_file(path, written))
      return false;
    const std::string expected = fetch ? vy_lower_ascii(fetch->expectedMd5) : std::string();
    const std::string got = vy_md5_hex(written.data(), written.size());
    if (got != expected)
    {
      vy_log("%s hash %s not match hash %s", path.c_str(), got.c_str(), expected.c_str());
      return false;
    }
    return true;
  }

  void fail()
  {
    if (error_)
      post_script_callback(new ScriptCbOwnerVoid(error_));
  }

  PivonObject *progress_;
  PivonObject *done_;
  PivonObject *error_;
  const VyPath targetFolder_;
  const VyPath downloadFolder_;
  const std::string launcherId_;
  const std::string launcherVersion_;
  int lastPercent_ = 0;
};
} // namespace

void updateLauncher(const char *folder, PivonObject progress, PivonObject done, PivonObject error)
{
  if (!folder || !*folder || progress.isNullValue() || done.isNullValue())
    return;
  const std::string serviceUrl = update_service_base_address + "/launcher/update.php";
  PivonObject *errorCopy = error.isNullValue() ? nullptr : new PivonObject(error);
  if (serviceUrl.compare(0, 8, "https://") != 0)
  {
    vy_log("Refused %s: the update service is asked over https only", serviceUrl.c_str());
    if (errorCopy)
      post_script_callback(new ScriptCbOwnerVoid(errorCopy));
    return;
  }
  const VyPath target(folder);
  const LauncherState &state = launcher_state();
  auto *cb = new UpdateCb(new PivonObject(progress), new PivonObject(done), errorCopy, target,
    prepare_download_folder(target), state.launcherId, state.launcherVersion);
  auto *fetch = new VypmasterGetFile(3, update_service_failback_address);
  cb->fetch = fetch;
  const VyHttp::Fields fields{{"app_id", state.launcherId}, {"consist", "1"}};
  // Null: the fetch ended here (the receiver has had its outcome and finish) and is ours.
  if (!fetch->getFile(serviceUrl, fields, cb))
    delete fetch;
}
