// What the tests of the launcher's own update-service requests share: the suite's local HTTPS
// update service (127.0.0.1, with 127.0.0.2 as the fail-back address), the base address,
// launcher ID and version pointed at it for each test, the updater library's log captured as
// lines, and a pump that runs the main thread's queued work as the main loop does.
#pragma once

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/launcherVersionCheck.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "platform/app/runLoop.h"
#include "tests/launcher/script_api/scriptApiTestUtil.h"
#include "tests/support/suiteHttpsService.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/session/vyHttp.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace sapitest
{
class VyLogLines
{
public:
  static void install()
  {
    clear();
    previous() = vy_log_set_sink(&keep);
  }
  static void uninstall() { vy_log_set_sink(previous()); }
  static std::vector<std::string> lines()
  {
    std::lock_guard<std::mutex> lock(mutex());
    return store();
  }
  static size_t count(const std::string &line)
  {
    const std::vector<std::string> l = lines();
    return size_t(std::count(l.begin(), l.end(), line));
  }
  static size_t countPrefix(const std::string &prefix)
  {
    const std::vector<std::string> l = lines();
    return size_t(std::count_if(l.begin(), l.end(), [&](const std::string &s) { return s.rfind(prefix, 0) == 0; }));
  }
  static void clear()
  {
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
  }

private:
  static void keep(const char *text)
  {
    if (!text || !*text || std::string(text) == "\n")
      return;
    std::lock_guard<std::mutex> lock(mutex());
    store().push_back(text);
  }
  static std::mutex &mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string> &store()
  {
    static std::vector<std::string> s;
    return s;
  }
  static VyLogSink &previous()
  {
    static VyLogSink p = nullptr;
    return p;
  }
};

// Runs the main thread's queued performs and script callbacks until the condition holds.
inline bool pump_main_until(const std::function<bool()> &cond, uint32_t ms = 20000)
{
  return wait_until(
    [&] {
      papp::run_loop_run_due(false);
      while (script_cb_queue().runNext())
        ;
      return cond();
    },
    ms);
}

class UpdateServiceTest : public testsupport::SuiteHttpsService<ScriptApiTest>
{
protected:
  void SetUp() override
  {
    ASSERT_NO_FATAL_FAILURE(SuiteHttpsService::SetUp());
    script_shutdown_event.reset();
    VyHttp::instance()->setCaFile("localhost", VyPath(server().caFile()));
    savedBase = update_service_base_address;
    savedFailback = update_service_failback_address;
    savedId = launcher_state().launcherId;
    savedVersion = launcher_state().launcherVersion;
    update_service_base_address = server().url("");
    update_service_failback_address = "127.0.0.2";
    launcher_state().launcherId = "launcher-test";
    launcher_state().launcherVersion = "1.2.3";
    papp::run_loop_reset();
    VyLogLines::install();
  }
  void TearDown() override
  {
    VyHttp::instance()->stopAll();
    papp::run_loop_run_due(false);
    while (script_cb_queue().runNext())
      ;
    papp::run_loop_reset();
    VyLogLines::uninstall();
    update_service_base_address = savedBase;
    update_service_failback_address = savedFailback;
    launcher_state().launcherId = savedId;
    launcher_state().launcherVersion = savedVersion;
    script_shutdown_event.reset();
    ScriptApiTest::TearDown();
  }
  static testsupport::HttpResponse body(const std::string &text)
  {
    testsupport::HttpResponse r;
    r.body = text;
    return r;
  }
  static testsupport::HttpResponse status(int code)
  {
    testsupport::HttpResponse r;
    r.status = code;
    return r;
  }
  // The path answers `main` on 127.0.0.1 and `failback` on 127.0.0.2.
  void serve(const std::string &path, testsupport::HttpResponse main, testsupport::HttpResponse failback)
  {
    server().on(path, [main, failback](const testsupport::HttpRequest &r) {
      return r.localAddress == "127.0.0.2" ? failback : main;
    });
  }

  std::string savedBase, savedFailback, savedId, savedVersion;
};
} // namespace sapitest
