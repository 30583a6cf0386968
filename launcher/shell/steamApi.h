// What the launcher uses of the Steam client library: the exported functions it resolves by
// name and the two interfaces it calls. The library is the platform's; this file only names
// the entry points and the calls made through them.
#pragma once

#include <cstdint>

// The utilities interface: only the overlay's notification corner and its present query.
class ISteamUtils
{
public:
  // 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  virtual void SetOverlayNotificationPosition(int32_t position) = 0;
  virtual bool BOverlayNeedsPresent() = 0;

protected:
  ~ISteamUtils() = default;
};

// The client interface: only the way to the utilities interface of a pipe.
class ISteamClient
{
public:
  virtual ISteamUtils *GetISteamUtils(int32_t pipe, const char *version) = 0;

protected:
  ~ISteamClient() = default;
};

// The exported functions, as the loader resolves them.
using SteamApiInitFn = bool (*)();
using SteamApiShutdownFn = void (*)();
using SteamUtilsFn = ISteamUtils *(*)();
using SteamCreateInterfaceFn = void *(*)(const char *version);
using SteamGetPipeFn = int32_t (*)();

// Overlay notification corner used by the launcher.
constexpr int32_t kSteamNotificationTopRight = 1;
