// velkrin_demo_services: the local services the launcher demo talks to, all on 127.0.0.1 —
// the update service (launcher and game endpoints, news, the demo's release switch) over HTTPS
// with a throwaway CA made at start, the web seed of the published demo game and a statsd
// receiver. It runs until SIGINT or SIGTERM; SIGUSR1 stops the web seed and SIGUSR2 starts it
// again on its port, so that a launcher can be shown a source that goes and comes back.
#include "tools/demo_services/demoOptions.h"
#include "tools/demo_services/statsdReceiver.h"
#include "tools/demo_services/throwawayCa.h"
#include "tools/demo_services/updateService.h"
#include "tools/demo_services/webSeed.h"

#include <civetweb.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace
{
bool write_ready_file(const std::string &path, const std::string &text)
{
  const std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << text))
      return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}
} // namespace

int main(int argc, char **argv)
{
  DemoOptions options;
  std::string error;
  if (argc == 2 && std::string(argv[1]) == "--help")
  {
    std::fputs(demo_usage(), stdout);
    return 0;
  }
  if (!parse_demo_options(argc, argv, options, error))
  {
    std::fprintf(stderr, "velkrin_demo_services: %s\n%s", error.c_str(), demo_usage());
    return 1;
  }

  // The signals are taken by sigwait below, on this thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGUSR1);
  sigaddset(&stopSignals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  mg_init_library(MG_FEATURES_TLS);
  if (!mg_check_feature(MG_FEATURES_TLS))
  {
    std::fprintf(stderr, "velkrin_demo_services: CivetWeb was built without TLS\n");
    return 1;
  }
  // The CA and the service's key go beside the ready file (the run's own folder).
  std::string runFolder = std::filesystem::absolute(options.readyFile).parent_path().string();
  ThrowawayCa ca;
  if (!make_throwaway_ca(runFolder, ca, error))
  {
    std::fprintf(stderr, "velkrin_demo_services: %s\n", error.c_str());
    return 1;
  }
  UpdateService service(options);
  WebSeed seed(options.seedRoot, options.seedRate);
  StatsdReceiver statsd(options.statsdLog);
  if (!service.start(ca.serverPem) || !seed.start() || !statsd.start())
  {
    std::fprintf(stderr, "velkrin_demo_services: cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string ready = "service=" + service.baseUrl() + "\nseed=http://127.0.0.1:" + std::to_string(seed.port()) +
                            "/\nstatsd=" + std::to_string(statsd.port()) + "\nca=" + ca.caFile + "\n";
  if (!write_ready_file(options.readyFile, ready))
  {
    std::fprintf(stderr, "velkrin_demo_services: cannot write %s\n", options.readyFile.c_str());
    return 1;
  }

  int sig = 0;
  while (sigwait(&stopSignals, &sig) == 0 && (sig == SIGUSR1 || sig == SIGUSR2))
  {
    if (sig == SIGUSR1 && seed.running())
    {
      seed.stop();
      std::fprintf(stderr, "velkrin_demo_services: the web seed stopped\n");
    }
    else if (sig == SIGUSR2 && !seed.running())
      std::fprintf(stderr, seed.start() ? "velkrin_demo_services: the web seed listens again\n" :
                                          "velkrin_demo_services: the web seed cannot listen on its port again\n");
  }
  // CivetWeb's stop waits up to two seconds for its listening thread to notice: the two
  // servers are stopped at once, so that the run ends as soon as one of them could.
  std::thread serviceStop([&service] { service.stop(); });
  seed.stop();
  serviceStop.join();
  statsd.stop();
  mg_exit_library();
  return 0;
}
