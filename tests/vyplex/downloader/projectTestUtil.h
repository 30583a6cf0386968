// What the project tests share: a callback that records every report of a project as a text
// line (with the thread that made it), a test action that records its life and can hold its run
// until stopped, texts handed back to the library, and bounded waits on conditions (the hang
// guard is a limit, never a delay the test relies on).
#pragma once

#include "vyplex/base/tempFolder.h"
#include "vyplex/base/vyEvent.h"
#include "vyplex/downloader/vydProject.h"
#include "vyplex/downloader/vydProjectAction.h"
#include "vyplex/downloader/vydStrings.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Generous guard against a hang; never a synchronisation delay.
constexpr uint32_t kHangGuardMs = 30000;

// A text that a test's callback hands back to the library, which releases it.
inline IVyplex2String *new_test_text(std::string text)
{
  struct Text final : IVyplex2String
  {
    std::string t;
    void release() override { delete this; }
    int64_t size() const override { return int64_t(t.size()); }
    const char *get() const override { return t.c_str(); }
  };
  auto *result = new Text;
  result->t = std::move(text);
  return result;
}

// Records every callback as a line ("status 4 2", "progress 20", ...), with the thread
// that made it.
class RecordingCallback : public IVyplex2DownloaderProjectCB
{
public:
  explicit RecordingCallback(bool polling = true) : polling(polling) {}

  void onStatus(int32_t s, int32_t p) override { add("status " + std::to_string(s) + " " + std::to_string(p)); }
  void onProgress(float percent) override { add("progress " + std::to_string(percent).substr(0, std::to_string(percent).find('.') + 2)); }
  void onNetStatus(const VydNetStatus *s) override { add("net " + std::to_string(s->peers)); }
  void onPackComplete(const char *pack) override { add(std::string("pack ") + pack); }
  void onTerminated() override { add("terminated"); }
  void onBrokenFiles(IVyplex2Strings *files) override { add("broken " + std::to_string(files->size())); }
  void onCheckDone() override { add("checkdone"); }
  void onDownloadDone() override { add("downloaddone"); }
  void onUninstallDone() override { add("uninstalldone"); }
  void onPurifyDone() override { add("purifydone"); }
  void onError(int32_t code) override { add("error " + std::to_string(code)); }
  void onTorrentPause(bool paused) override { add(std::string("pause ") + (paused ? "1" : "0")); }
  void onFilesToDownload(IVyplex2Strings *files) override { add("files " + std::to_string(files->size())); }
  void onFileList(IVyplex2Strings *files) override { add("filelist " + std::to_string(files ? files->size() : 0)); }
  IVyplex2String *unpackFile(const char *, const char *, int32_t) override { return nullptr; }
  bool usesPolling() override { return polling; }

  std::vector<std::string> lines()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::vector<std::thread::id> threadIds()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return threads;
  }
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    threads.clear();
  }

  bool polling;

protected:
  void add(const std::string &line)
  {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(line);
    threads.push_back(std::this_thread::get_id());
  }

private:
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
};

// An action that records its life in a shared list; it can hold its run until stopped.
class TestAction : public VydProject::Action
{
public:
  struct Journal
  {
    std::mutex mutex;
    std::vector<std::string> lines;
    VyEvent anyStarted;
    VyEvent anyDone;
    void add(const std::string &l)
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(l);
    }
    std::vector<std::string> get()
    {
      std::lock_guard<std::mutex> lock(mutex);
      return lines;
    }
  };

  TestAction(VydProject *p, const std::string &n, Journal &j, bool holdUntilStopped = false, int initResult = 1)
    : Action(p, n), journal(j), hold(holdUntilStopped), initResult(initResult)
  {
  }
  ~TestAction() override { journal.add("deleted " + name); }

  bool init() override
  {
    journal.add("init " + name);
    if (initResult < 0)
      return Action::init();
    return initResult != 0;
  }
  void run() override
  {
    journal.add("run " + name);
    started.set();
    journal.anyStarted.set();
    if (hold)
    {
      stopEvent.wait(kHangGuardMs);
      journal.add("stopped " + name);
      stopped();
    }
    journal.anyDone.set();
  }

  Journal &journal;
  VyEvent started;
  bool hold;
  int initResult; // 1 succeed, 0 fail, -1 the base (load the manifest and select)
};

// Waits (bounded) until the predicate holds.
template <class F> bool wait_until(F &&f)
{
  for (uint32_t waited = 0; waited < kHangGuardMs; waited += 5)
  {
    if (f())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}
