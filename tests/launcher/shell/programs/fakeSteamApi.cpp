// A stand-in of the Steam client library for the Steam loader's tests. It exports the entry
// points the loader resolves and records every call (in memory for tests in the same process,
// and appended to the file named by FAKE_STEAM_RECORD for tests that run the launcher).
//
// Built in variants (compile definitions): FAKE_STEAM_NO_UTILS leaves out SteamUtils (the
// client-interface way only); FAKE_STEAM_NO_CREATE leaves out SteamInternal_CreateInterface;
// FAKE_STEAM_NO_SHUTDOWN leaves out SteamAPI_Shutdown.
// Behaviour: FAKE_STEAM_INIT=fail makes SteamAPI_Init answer false; FAKE_STEAM_UTILS=null makes
// SteamUtils answer null; in-process tests set the same through fake_steam_set and may hold
// one named call until fake_steam_release.
#include "launcher/shell/steamApi.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
std::mutex lock;
std::condition_variable released;
std::vector<std::string> calls;
bool initFails = false;
bool utilsNull = false;
bool clientNull = false;
bool clientUtilsNull = false;
std::string holdAt;
bool holding = false;

bool env_is(const char *name, const char *value)
{
  const char *v = getenv(name);
  return v && strcmp(v, value) == 0;
}

struct EnvDefaults
{
  EnvDefaults()
  {
    initFails = env_is("FAKE_STEAM_INIT", "fail");
    utilsNull = env_is("FAKE_STEAM_UTILS", "null");
  }
} env_defaults;

// Records the call; then waits while a test holds this call.
void record(const std::string &call)
{
  std::unique_lock<std::mutex> l(lock);
  calls.push_back(call);
  if (const char *file = getenv("FAKE_STEAM_RECORD"))
    if (FILE *f = fopen(file, "a"))
    {
      fprintf(f, "%s\n", call.c_str());
      fclose(f);
    }
  std::string name = call.substr(0, call.find(' '));
  if (!holdAt.empty() && holdAt == name)
  {
    holding = true;
    released.wait(l, [] { return !holding; });
  }
}

class FakeUtils final : public ISteamUtils
{
public:
  void SetOverlayNotificationPosition(int32_t position) override
  {
    record("SetOverlayNotificationPosition " + std::to_string(position));
  }
  bool BOverlayNeedsPresent() override
  {
    record("BOverlayNeedsPresent");
    return true;
  }
} fake_utils;

class FakeClient final : public ISteamClient
{
public:
  ISteamUtils *GetISteamUtils(int32_t pipe, const char *version) override
  {
    record("GetISteamUtils " + std::to_string(pipe) + " " + version);
    std::lock_guard<std::mutex> l(lock);
    return strcmp(version, "SteamUtils009") == 0 && !clientUtilsNull ? &fake_utils : nullptr;
  }
} fake_client;
}  // namespace

FAKE_EXPORT bool SteamAPI_Init()
{
  record("SteamAPI_Init");
  std::lock_guard<std::mutex> l(lock);
  return !initFails;
}

#ifndef FAKE_STEAM_NO_SHUTDOWN
FAKE_EXPORT void SteamAPI_Shutdown() { record("SteamAPI_Shutdown"); }
#endif

#ifndef FAKE_STEAM_NO_UTILS
FAKE_EXPORT ISteamUtils *SteamUtils()
{
  record("SteamUtils");
  std::lock_guard<std::mutex> l(lock);
  return utilsNull ? nullptr : &fake_utils;
}
#endif

#ifndef FAKE_STEAM_NO_CREATE
FAKE_EXPORT void *SteamInternal_CreateInterface(const char *version)
{
  record(std::string("SteamInternal_CreateInterface ") + version);
  std::lock_guard<std::mutex> l(lock);
  return strcmp(version, "SteamClient017") == 0 && !clientNull ? &fake_client : nullptr;
}
#endif

FAKE_EXPORT int32_t SteamAPI_GetHSteamPipe()
{
  record("SteamAPI_GetHSteamPipe");
  return 7;
}

// Test controls.
FAKE_EXPORT void fake_steam_reset()
{
  std::lock_guard<std::mutex> l(lock);
  calls.clear();
  initFails = false;
  utilsNull = false;
  clientNull = false;
  clientUtilsNull = false;
  holdAt.clear();
  holding = false;
  released.notify_all();
}

// "init_fails", "utils_null", "client_null" or "client_utils_null" with 0 or 1.
FAKE_EXPORT void fake_steam_set(const char *what, int value)
{
  std::lock_guard<std::mutex> l(lock);
  if (strcmp(what, "init_fails") == 0)
    initFails = value != 0;
  else if (strcmp(what, "utils_null") == 0)
    utilsNull = value != 0;
  else if (strcmp(what, "client_null") == 0)
    clientNull = value != 0;
  else if (strcmp(what, "client_utils_null") == 0)
    clientUtilsNull = value != 0;
}

// The named call (e.g. "SteamUtils") waits, once recorded, until fake_steam_release.
FAKE_EXPORT void fake_steam_hold(const char *call)
{
  std::lock_guard<std::mutex> l(lock);
  holdAt = call ? call : "";
}

FAKE_EXPORT void fake_steam_release()
{
  std::lock_guard<std::mutex> l(lock);
  holdAt.clear();
  holding = false;
  released.notify_all();
}

// True while a held call waits.
FAKE_EXPORT bool fake_steam_holding()
{
  std::lock_guard<std::mutex> l(lock);
  return holding;
}

// The calls so far, one a line.
FAKE_EXPORT void fake_steam_calls(char *out, size_t size)
{
  std::lock_guard<std::mutex> l(lock);
  std::string all;
  for (const std::string &c : calls)
    all += c + "\n";
  snprintf(out, size, "%s", all.c_str());
}
