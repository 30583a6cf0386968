// The project callbacks of the download benchmarks: records how the download ended and lets
// the benchmark wait for that end without polling.
#pragma once

#include "vyplex/downloader/iVyplex2DownloaderProject.h"

#include <condition_variable>
#include <mutex>

namespace bench_loopback
{
struct Done final : IVyplex2DownloaderProjectCB
{
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false, ended = false;
  int error = -1;
  template <class F>
  void set(F f)
  {
    std::lock_guard<std::mutex> lock(mutex);
    f();
    changed.notify_all();
  }
  // Waits without polling (the wait costs no CPU time of ours) until the download ends.
  bool wait()
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done || ended || error >= 0; });
    return done;
  }
  void onStatus(int32_t, int32_t) override {}
  void onProgress(float) override {}
  void onNetStatus(const VydNetStatus *) override {}
  void onPackComplete(const char *) override {}
  void onTerminated() override { set([&] { ended = true; }); }
  void onBrokenFiles(IVyplex2Strings *) override {}
  void onCheckDone() override {}
  void onDownloadDone() override { set([&] { done = true; }); }
  void onUninstallDone() override {}
  void onPurifyDone() override {}
  void onError(int32_t code) override { set([&] { error = code; }); }
  void onTorrentPause(bool) override {}
  void onFilesToDownload(IVyplex2Strings *) override {}
  void onFileList(IVyplex2Strings *) override {}
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override { return nullptr; }
  bool usesPolling() override { return false; }
};
}  // namespace bench_loopback
