// The launcher's test build: the launcher program itself plus one step that a test names in
// VELKRIN_TEST_BUILD_STEP, run on the main thread inside the message loop when the application
// clock reaches one second (with the manual clock: after the driver's "advance 1000"):
//   segv             writes to a page mapped without access: a real SIGSEGV on the main thread;
//   hold-downloader  puts a downloader in place whose release never ends. From that release on
//                    the watchdog's second lasts 10 ms, so its 60-second limit of the exit
//                    sequence passes in well under a second instead of a minute.
//   overflow-thread  starts a thread that uses up its stack: a stack overflow off the main thread;
//   overflow-web-server-thread
//                    starts a web server (CivetWeb, as the status server and the live view) whose
//                    request handler uses up its stack, and sends it a request: a stack overflow
//                    on a thread the library started.
// Each step logs "test build: <step>" first.
#include "launcher/script_api/launcherDownloader.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/shellState.h"
#include "platform/app/runLoop.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "tests/launcher/shell/stackOverflow.h"
#include "vyplex/base/vyWatchdog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// The launcher's downloader with a release that never returns.
class HeldDownloader final : public IVyplex2Downloader
{
public:
  explicit HeldDownloader(IVyplex2Downloader *real) : d(real) {}

  void release() override
  {
    debug("test build: downloader release held");
    flushDebugFile();
    if (VyWatchdog *w = shell_state().watchdog)
    {
      w->timer.stop();
      w->timer.start(10);
    }
    for (;;)
      pause();
  }
  bool getSessionStats(VydSessionStats *stats) override { return d->getSessionStats(stats); }
  void setStatsdPrefix(const char *prefix) override { d->setStatsdPrefix(prefix); }
  void addHttpSeed(const char *url, int32_t weight) override { d->addHttpSeed(url, weight); }
  void addHighbandSeed(const char *url) override { d->addHighbandSeed(url); }
  void addSeed(const char *url) override { d->addSeed(url); }
  void setPortRange(int32_t first, int32_t last) override { d->setPortRange(first, last); }
  void addTrackers(const char *const *urls, int32_t count) override { d->addTrackers(urls, count); }
  void addLocalTrackers(const char *const *urls, int32_t count) override { d->addLocalTrackers(urls, count); }
  void addSeederTrackers(const char *const *urls, int32_t count) override { d->addSeederTrackers(urls, count); }
  void setSpeedPair(uint32_t minimum, uint32_t desired) override { d->setSpeedPair(minimum, desired); }
  void setForeignCdnTimeout(int32_t ticks) override { d->setForeignCdnTimeout(ticks); }
  void setHighbandCheckTime(int32_t second) override { d->setHighbandCheckTime(second); }
  void setSilentMode(bool on) override { d->setSilentMode(on); }
  void setSilentLimits(int32_t download, int32_t connections) override { d->setSilentLimits(download, connections); }
  void addForcedPeer(const char *host, int32_t port) override { d->addForcedPeer(host, port); }
  void enableDht(bool on) override { d->enableDht(on); }
  void enableLsd(bool on) override { d->enableLsd(on); }
  void enablePeerExchange(bool on) override { d->enablePeerExchange(on); }
  void enableMetadataExtension(bool on) override { d->enableMetadataExtension(on); }
  void enableTrackerExchange(bool on) override { d->enableTrackerExchange(on); }
  void enableUtp(bool on) override { d->enableUtp(on); }
  void setEncryptionIn(bool required) override { d->setEncryptionIn(required); }
  void setEncryptionOut(bool required) override { d->setEncryptionOut(required); }
  void setEncryptionLevel(int32_t level) override { d->setEncryptionLevel(level); }
  void setPreferRc4(int32_t prefer) override { d->setPreferRc4(prefer); }
  void setDownloadLimit(uint32_t rate) override { d->setDownloadLimit(rate); }
  void setUploadLimit(uint32_t rate) override { d->setUploadLimit(rate); }
  IVyplex2DownloaderProject *openProject(const char *name, const char *folder, IVyplex2DownloaderProjectCB *cb) override
  {
    return d->openProject(name, folder, cb);
  }

private:
  IVyplex2Downloader *d;
};

int overflowing_request(mg_connection *, void *)
{
  debug("test build: request handler overflows its stack");
  flushDebugFile();
  return shelltest::overflow_stack();
}

// A web server on a free loopback port whose every request overflows the handling thread's
// stack; one request is sent and left open (the crash ends the process).
void overflow_web_server_thread()
{
  const char *options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2", nullptr};
  mg_callbacks callbacks{};
  mg_context *ctx = mg_start(&callbacks, nullptr, options);
  if (!ctx)
  {
    debug("test build: web server did not start");
    return;
  }
  mg_set_request_handler(ctx, "/", overflowing_request, nullptr);
  mg_server_port port{};
  if (mg_get_server_ports(ctx, 1, &port) < 1)
    return;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static const char request[] = "GET /overflow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      write(fd, request, sizeof request - 1) != ssize_t(sizeof request - 1))
    debug("test build: request not sent");
}

void run_step(const std::string &step)
{
  debug("test build: %s", step.c_str());
  flushDebugFile();
  if (step == "segv")
  {
    // A page without access rather than a null pointer, which the address sanitizer would
    // report itself before the launcher's handler saw the signal.
    void *page = mmap(nullptr, size_t(getpagesize()), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED)
      *static_cast<volatile int *>(page) = 1;
    debug("test build: no fault");
  }
  else if (step == "overflow-thread")
    std::thread([] {
      debug("test build: thread overflows its stack");
      flushDebugFile();
      shelltest::overflow_stack();
    }).detach();
  else if (step == "overflow-web-server-thread")
    overflow_web_server_thread();
  else if (step == "hold-downloader")
  {
    if (IVyplex2Downloader *real = launcher_downloader())
      set_launcher_downloader(new HeldDownloader(real));
  }
}
} // namespace

int main(int argc, char **argv)
{
  if (const char *step = getenv("VELKRIN_TEST_BUILD_STEP"))
    papp::schedule_timer(1.0, false, [s = std::string(step)] { run_step(s); });
  return launcher_main(argc, argv);
}
