// The Steam loader against stand-ins of the Steam client library that record their calls: the
// start with and without Steam, a missing or unloadable library, a successful start with the
// notification position asked after or before initialisation finished, the client-interface
// way, the failures of initialisation, and a stop while the initialiser runs.
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/shell/steamLoader.h"
#include "tests/launcher/shell/shellTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
constexpr int kWaitMs = 20000;

bool wait_until(const std::function<bool()> &done)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done())
  {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One stand-in library, held open by the test so that its record outlives the loader's close.
class FakeSteam
{
public:
  explicit FakeSteam(const char *path) : path_(path)
  {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    reset = fn<void (*)()>("fake_steam_reset");
    set = fn<void (*)(const char *, int)>("fake_steam_set");
    hold = fn<void (*)(const char *)>("fake_steam_hold");
    release = fn<void (*)()>("fake_steam_release");
    holding = fn<bool (*)()>("fake_steam_holding");
    callsFn_ = fn<void (*)(char *, size_t)>("fake_steam_calls");
    reset();
  }
  ~FakeSteam()
  {
    release();
    if (handle_)
      dlclose(handle_);
  }
  std::string calls()
  {
    char buf[4096];
    callsFn_(buf, sizeof buf);
    return buf;
  }
  VyPath path() const { return VyPath(path_); }

  void (*reset)() = nullptr;
  void (*set)(const char *, int) = nullptr;
  void (*hold)(const char *) = nullptr;
  void (*release)() = nullptr;
  bool (*holding)() = nullptr;

private:
  template <typename F>
  F fn(const char *name)
  {
    void *f = handle_ ? dlsym(handle_, name) : nullptr;
    EXPECT_NE(f, nullptr) << name;
    return reinterpret_cast<F>(f);
  }
  const char *path_;
  void *handle_ = nullptr;
  void (*callsFn_)(char *, size_t) = nullptr;
};

class SteamLoaderTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    script_threads.stopAll();
    steam_release_library();
  }
  // Waits until the initialiser has ended: initialised, or its library closed.
  bool initialiser_ended()
  {
    return wait_until([] { return steam_initialised() || !steam_library_open(); });
  }
  shelltest::LogLines log;
};

TEST_F(SteamLoaderTest, WithoutSteamEnvironmentNothingIsLoaded)
{
  // Any entry beginning with "SteamAppId" counts; the test process's own entries are put aside.
  std::vector<std::pair<std::string, std::string>> saved;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "SteamAppId", 10) == 0)
    {
      std::string entry = *e;
      size_t eq = entry.find('=');
      saved.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
  for (auto &s : saved)
    unsetenv(s.first.c_str());

  EXPECT_FALSE(steam_start());
  EXPECT_TRUE(log.has("Not using Steam API because isn't running under Steam"));

  // A longer name still means a Steam start: the library is then looked for in the bundle (this
  // test program has none, so the relative place is reported missing).
  setenv("SteamAppIdX", "", 1);
  EXPECT_FALSE(steam_start());
  unsetenv("SteamAppIdX");
  EXPECT_TRUE(log.has(STEAM_LIBRARY_RELATIVE_PATH " not found, Steam API inaccessible"));
  EXPECT_FALSE(steam_library_open());
  for (auto &s : saved)
    setenv(s.first.c_str(), s.second.c_str(), 1);
}

TEST_F(SteamLoaderTest, MissingOrUnloadableLibraryLeavesSteamOff)
{
  shelltest::ScratchFolder dir;
  std::string absent = dir / "libsteam_api.so";
  EXPECT_FALSE(steam_start_from(VyPath(absent)));
  EXPECT_TRUE(log.has(absent + " not found, Steam API inaccessible"));

  shelltest::write_file(absent, "not a library");
  EXPECT_FALSE(steam_start_from(VyPath(absent)));
  EXPECT_TRUE(log.has("Couldn't load " + absent + ", Steam API inaccessible"));
  EXPECT_FALSE(steam_library_open());
  steam_shutdown();
  EXPECT_FALSE(steam_overlay_query());
}

TEST_F(SteamLoaderTest, InitialisesPlacesTheOverlayAndShutsDown)
{
  FakeSteam fake(FAKE_STEAM_LIB_FULL);
  ASSERT_TRUE(steam_start_from(fake.path()));
  ASSERT_TRUE(wait_until([] { return steam_initialised(); }));
  EXPECT_TRUE(log.has("Steam API initialized"));
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\nSteamUtils\n");

  // Window created after initialisation: the position is set at once.
  steam_set_notification_position();
  EXPECT_TRUE(steam_overlay_query());
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\nSteamUtils\nSetOverlayNotificationPosition 1\nBOverlayNeedsPresent\n");

  steam_shutdown();
  EXPECT_FALSE(steam_initialised());
  EXPECT_FALSE(steam_library_open());
  EXPECT_FALSE(steam_overlay_query());
  steam_shutdown();
  EXPECT_EQ(fake.calls(),
    "SteamAPI_Init\nSteamUtils\nSetOverlayNotificationPosition 1\nBOverlayNeedsPresent\nSteamAPI_Shutdown\n");
}

TEST_F(SteamLoaderTest, PositionAskedBeforeInitialisationIsAppliedOnceByTheInitialiser)
{
  FakeSteam fake(FAKE_STEAM_LIB_FULL);
  fake.hold("SteamAPI_Init");
  ASSERT_TRUE(steam_start_from(fake.path()));
  ASSERT_TRUE(wait_until([&] { return fake.holding(); }));
  steam_set_notification_position();
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\n");
  fake.release();
  ASSERT_TRUE(wait_until([] { return steam_initialised(); }));
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\nSteamUtils\nSetOverlayNotificationPosition 1\n");
  std::string text = log.text();
  EXPECT_NE(text.find("Steam API initialized"), std::string::npos);
  steam_shutdown();
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\nSteamUtils\nSetOverlayNotificationPosition 1\nSteamAPI_Shutdown\n");
}

TEST_F(SteamLoaderTest, LibraryWithoutSteamUtilsIsUsedThroughTheClientInterface)
{
  FakeSteam fake(FAKE_STEAM_LIB_NO_UTILS);
  ASSERT_TRUE(steam_start_from(fake.path()));
  ASSERT_TRUE(wait_until([] { return steam_initialised(); }));
  steam_set_notification_position();
  steam_shutdown();
  EXPECT_EQ(fake.calls(), "SteamAPI_Init\nSteamInternal_CreateInterface SteamClient017\nSteamAPI_GetHSteamPipe\n"
                          "GetISteamUtils 7 SteamUtils009\nSetOverlayNotificationPosition 1\nSteamAPI_Shutdown\n");
}

// Failures of the initialiser: each is logged, the API is shut down when its init had succeeded,
// the library is closed, and the later calls of the launcher do nothing.
TEST_F(SteamLoaderTest, InitialiserFailuresCloseTheLibrary)
{
  struct Case
  {
    const char *library;
    const char *setting;
    const char *calls;
    const char *message;
  };
  const Case cases[] = {
    {FAKE_STEAM_LIB_FULL, "init_fails", "SteamAPI_Init\n", "SteamAPI_Init() returned false"},
    {FAKE_STEAM_LIB_FULL, "utils_null", "SteamAPI_Init\nSteamUtils\nSteamAPI_Shutdown\n", "SteamUtils() returned NULL"},
    {FAKE_STEAM_LIB_NO_SHUTDOWN, nullptr, "", "SteamAPI_Shutdown not found in steam_api library"},
    {FAKE_STEAM_LIB_NO_UTILS, "client_null", "SteamAPI_Init\nSteamInternal_CreateInterface SteamClient017\nSteamAPI_Shutdown\n",
      "SteamInternal_CreateInterface() returned NULL"},
    {FAKE_STEAM_LIB_NO_UTILS, "client_utils_null",
      "SteamAPI_Init\nSteamInternal_CreateInterface SteamClient017\nSteamAPI_GetHSteamPipe\n"
      "GetISteamUtils 7 SteamUtils009\nSteamAPI_Shutdown\n",
      "ISteamClient::GetISteamUtils() returned NULL"},
    {FAKE_STEAM_LIB_BARE, nullptr, "SteamAPI_Init\nSteamAPI_Shutdown\n",
      "Both SteamUtils() and SteamInternal_CreateInterface() not found in steam_api.dll"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.message);
    FakeSteam fake(c.library);
    if (c.setting)
      fake.set(c.setting, 1);
    ASSERT_TRUE(steam_start_from(fake.path()));
    ASSERT_TRUE(initialiser_ended());
    ASSERT_TRUE(wait_until([] { return !steam_library_open(); }));
    EXPECT_TRUE(log.has(c.message));
    EXPECT_FALSE(steam_initialised());
    // The launcher still asks for the position and shuts down: nothing reaches the library.
    steam_set_notification_position();
    steam_shutdown();
    EXPECT_FALSE(steam_overlay_query());
    EXPECT_EQ(fake.calls(), c.calls);
    script_threads.stopAll();
    steam_release_library();
  }
  EXPECT_FALSE(log.has("Steam API initialized"));
}

// The script machine's shutdown stops the initialiser between its steps. A stop that comes after
// the API's init succeeded always shuts the API down before the library is closed, also when
// the initialiser had already obtained the utilities interface.
TEST_F(SteamLoaderTest, StopWhileInitialisingShutsDownAnInitialisedApi)
{
  struct Case
  {
    const char *holdAt;
    const char *calls;
  };
  const Case cases[] = {
    {"SteamAPI_Init", "SteamAPI_Init\nSteamAPI_Shutdown\n"},
    {"SteamUtils", "SteamAPI_Init\nSteamUtils\nSteamAPI_Shutdown\n"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.holdAt);
    FakeSteam fake(FAKE_STEAM_LIB_FULL);
    fake.hold(c.holdAt);
    ASSERT_TRUE(steam_start_from(fake.path()));
    steam_set_notification_position();
    ASSERT_TRUE(wait_until([&] { return fake.holding(); }));
    // The pool's stop sets every thread's stop event first; the held call then returns.
    EXPECT_TRUE(script_threads.stopAllWithin(kWaitMs, [&] { fake.release(); }));
    EXPECT_FALSE(steam_initialised());
    EXPECT_FALSE(steam_library_open());
    steam_shutdown();
    EXPECT_EQ(fake.calls(), c.calls);
    steam_release_library();
  }
}
}  // namespace
