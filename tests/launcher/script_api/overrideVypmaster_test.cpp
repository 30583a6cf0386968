/*
 * Tests that overrideVypmaster sets update_service_base_address and logs the game-version and
 * download URLs, each built from the base plus a fixed path. It also checks that an empty base
 * brings back DEFAULT_UPDATE_SERVICE_BASE_ADDRESS. The call runs with a fresh session installed
 * through set_launcher_session and with log output sent to keep. Afterwards the sink is put back,
 * the session is uninstalled and released, and the saved base address is restored.
 */
#include "launcher/script_api/launcherSession.h"
#include "launcher/script_api/projectScriptFunctions.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "vyplex/base/vyLog.h"
#include "vyplex/session/iVyplex2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
// Guards lines, since the log sink may be called from threads other than the test's.
std::mutex linesMutex;
std::vector<std::string> lines;
// Drops null, empty and bare newline texts, so only the four URL lines are left for ElementsAre to
// match in order.
void keep(const char *text)
{
  std::lock_guard<std::mutex> lock(linesMutex);
  if (text && *text && std::string(text) != "\n")
    lines.push_back(text);
}
} // namespace

TEST(OverrideVypmaster, ReplacesTheBaseAddressAndTheSessionsManifestUrlsAndEmptyRestoresTheDefault)
{
  IVyplex2Session *session = vy_create_session(nullptr);
  ASSERT_NE(session, nullptr);
  set_launcher_session(session);
  const std::string saved = update_service_base_address;
  VyLogSink previous = vy_log_set_sink(&keep);
  lines.clear();
  overrideVypmaster("https://127.0.0.1:8443");
  EXPECT_EQ(update_service_base_address, "https://127.0.0.1:8443");
  // An empty base restores the built-in service, not bare paths.
  overrideVypmaster("");
  EXPECT_EQ(update_service_base_address, DEFAULT_UPDATE_SERVICE_BASE_ADDRESS);
  vy_log_set_sink(previous);
  EXPECT_THAT(lines, ::testing::ElementsAre("Overrided game version URL: https://127.0.0.1:8443/vyitem/get_version.php",
                       "Overrided .vyp download URL: https://127.0.0.1:8443/vyitem/get_vyp.php",
                       "Overrided game version URL: https://update.velkrin.com/vyitem/get_version.php",
                       "Overrided .vyp download URL: https://update.velkrin.com/vyitem/get_vyp.php"));
  // The session is uninstalled before release so nothing global still points at it once it is
  // freed.
  set_launcher_session(nullptr);
  session->release();
  update_service_base_address = saved;
}
