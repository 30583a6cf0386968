// The host of the status page's browser test: two demo games published on a local web seed
// (127.0.0.1, throttled so that a download lasts a few seconds), the launcher's downloader on
// loopback only, two registered game projects ("alpha" and "beta", both idle), the status web
// server serving the test's status page, and the main loop's work (queued main-thread work and
// the projects' events). It prints "URL <status page>" once listening; the line "download" on
// standard input starts alpha's download; it prints "alpha done" when alpha has its files; the
// end of standard input ends it.
#include "launcher/script_api/downloaderProject.h"
#include "launcher/script_api/downloaderProjects.h"
#include "launcher/script_api/launcherDownloader.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/shell/statWebServer.h"
#include "prog/engine2/coreUtil/delayedActions.h"
#include "prog/engine2/osApiWrappers/threads.h"
#include "tests/support/manifestFixture.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/downloader/iVyplex2Downloader.h"
#include "vyplex/downloader/vydSideFiles.h"
#include "webSeedServer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::atomic<bool> alphaDone{false};

// The updater log to standard error; the project's "done" line is watched for.
void log_sink(const char *text)
{
  fputs(text, stderr);
  if (strstr(text, "alpha done"))
    alphaDone = true;
}

VydFixture demo(const std::string &project, int64_t bytes)
{
  VydFixture fx;
  fx.project = project;
  fx.version = "1.0";
  fx.name = project;
  fx.pieceLength = 16384;
  VydFixtureFile a;
  a.path = "data/a.bin";
  a.size = bytes;
  VydFixtureFile b;
  b.path = "c.txt";
  b.data = "small";
  fx.files = {a, b};
  return fx;
}
}  // namespace

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: %s <folder of the status page>\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  record_main_thread();
  vy_log_set_sink(log_sink);
  char tmpl[] = "/tmp/velkrin_status_viewXXXXXX";
  if (!mkdtemp(tmpl))
    return 1;
  const VyPath tmp(tmpl);
  const VyPath seedRoot = tmp.join("seed");
  vy_create_folders(seedRoot);
  // About 3 MB at 512 KB a second per connection: a download the browser can watch.
  testsupport::WebSeedServer seed(seedRoot.str(), 512 * 1024);
  if (!seed.start())
    return 1;
  IVyplex2Downloader *downloader = vyd_create_loader(true, tmp.join("home").c_str());
  downloader->setPortRange(0, 0);
  downloader->addHttpSeed(seed.url("/").c_str(), 1);
  set_launcher_downloader(downloader);

  VyPath folders[2];
  const char *names[2] = {"alpha", "beta"};
  for (int i = 0; i < 2; ++i)
  {
    VydFixture fx = demo(names[i], 3 * 1024 * 1024);
    VydFixtureOutput out;
    if (!vyd_fixture_write(fx, seedRoot.join(fx.project).join(fx.version).join(fx.name),
          tmp.join(std::string("published_") + names[i] + ".vyp"), &out))
      return 1;
    folders[i] = tmp.join("games").join(names[i]);
    vy_create_folders(folders[i]);
    if (!vy_write_string_file(vyd_manifest_path(folders[i], names[i]), out.manifest))
      return 1;
    get_downloader_project(names[i], folders[i].c_str());
  }
  DownloaderProject *alpha = find_downloader_project("alpha", folders[0].c_str());

  MountedResources pages;
  if (!pages.mountFolder("", VyPath(argv[1])))
    return 1;
  StatWebServer::start(&pages, 0);
  printf("URL %s\n", StatWebServer::statusPageUrl().c_str());

  bool done = false;
  std::string input;
  for (;;)
  {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 10) > 0)
    {
      char buf[256];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0)
        break;
      input.append(buf, size_t(n));
      size_t nl;
      while ((nl = input.find('\n')) != std::string::npos)
      {
        if (input.substr(0, nl) == "download")
        {
          alpha->library()->download();
          printf("download started\n");
        }
        input.erase(0, nl + 1);
      }
    }
    perform_delayed_actions();
    while (poll_downloader_projects())
    {
    }
    if (!done && alphaDone.load())
    {
      done = true;
      printf("alpha done\n");
    }
  }
  StatWebServer::stop();
  clear_downloader_projects();
  set_launcher_downloader(nullptr);
  downloader->release();
  seed.stop();
  std::filesystem::remove_all(tmpl);
  return 0;
}
