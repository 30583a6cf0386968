/*
 * Loads the Steam library and runs the API's initialisation on a script thread, keeping all shared
 * state behind steam_lock. steam_start_from opens the library, registers steam_release_library
 * with atexit once, and hands a SteamInitAsync to script_threads. That thread resolves the API
 * functions and initialises the API. It then stores the utilities interface, sets initialised and
 * applies any notification position requested earlier. The main-thread calls read or reset the
 * same globals under the lock, and steam_shutdown acts only once initialised is set. The thread's
 * destructor sets the stop event, and each step checks it, so a stopped initialisation shuts the
 * API down before the library closes.
 */
#include "launcher/shell/steamLoader.h"

#include "launcher/script_api/launcherModule.h"
#include "launcher/script_api/scriptMachineObjects.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/steamApi.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyBetterThread.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyMutex.h"

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// The Steam lock and the state it guards.
VyMutex steam_lock;
// Reset together with shutdown_fn and utils by close_library_locked, since both point into this
// library.
void *library_handle = nullptr;
SteamApiShutdownFn shutdown_fn = nullptr;
ISteamUtils *utils = nullptr;
bool initialised = false;
bool pending_position = false;
bool exit_handler_registered = false;

// The caller holds steam_lock; the function pointer and the interface are cleared with the handle
// because they point into the library being closed.
void close_library_locked()
{
  if (library_handle)
    dlclose(library_handle);
  library_handle = nullptr;
  shutdown_fn = nullptr;
  utils = nullptr;
}

// Null when the symbol is missing; every caller checks the result before use.
template <typename Fn>
Fn resolve(void *lib, const char *name)
{
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

class SteamInitAsync final : public VyBetterThread
{
public:
  SteamInitAsync() : VyBetterThread("Steam API initialization") {}
  // Sets the stop event and then waits with the largest timeout, so run has returned before the
  // object goes away.
  ~SteamInitAsync() override
  {
    stopEvent.set();
    waitStopped(uint32_t(-1));
  }

protected:
  void run() override;

private:
  bool stopping() { return stopEvent.isSet(); }
  bool loadApi();
};

// Resolves the functions, initialises the API and obtains the utilities interface. Whenever it
// answers false after the API's init succeeded, it shuts the API down first, so the library is
// never closed with the API still initialised.
bool SteamInitAsync::loadApi()
{
  // The handle is copied under the lock and the lock released, so the main thread is not held
  // while SteamAPI_Init runs.
  void *lib;
  {
    VyMutexLock lock(steam_lock);
    lib = library_handle;
  }
  if (!lib)
    return false;
  auto initFn = resolve<SteamApiInitFn>(lib, "SteamAPI_Init");
  if (!initFn)
  {
    debug("SteamAPI_Init not found in steam_api library");
    return false;
  }
  auto shutdownFn = resolve<SteamApiShutdownFn>(lib, "SteamAPI_Shutdown");
  if (!shutdownFn)
  {
    debug("SteamAPI_Shutdown not found in steam_api library");
    return false;
  }
  {
    // Published before init so that run's stop path and steam_shutdown can find the shutdown
    // function.
    VyMutexLock lock(steam_lock);
    shutdown_fn = shutdownFn;
  }
  // Both are optional: either route to the utilities interface is enough, as checked below.
  auto utilsFn = resolve<SteamUtilsFn>(lib, "SteamUtils");
  auto createFn = resolve<SteamCreateInterfaceFn>(lib, "SteamInternal_CreateInterface");
  // The last stop check before SteamAPI_Init, after which any failure needs a shutdown.
  if (stopping())
    return false;
  if (!initFn())
  {
    debug("SteamAPI_Init() returned false");
    return false;
  }
  // Every failure after a successful init goes through here: it logs the message (nothing for
  // null) and shuts the API down.
  auto failInitialised = [&](const char *message) {
    if (message)
      debug("%s", message);
    shutdownFn();
    return false;
  };
  if (stopping())
    return failInitialised(nullptr);
  ISteamUtils *found = nullptr;
  if (utilsFn)
  {
    found = utilsFn();
    if (!found)
      return failInitialised("SteamUtils() returned NULL");
  }
  else if (createFn)
  {
    // The fallback route: a client interface from SteamInternal_CreateInterface, then its
    // utilities for the current pipe.
    auto pipeFn = resolve<SteamGetPipeFn>(lib, "SteamAPI_GetHSteamPipe");
    if (!pipeFn)
      return failInitialised("SteamAPI_GetHSteamPipe not found in steam_api library");
    auto *client = static_cast<ISteamClient *>(createFn("SteamClient017"));
    if (!client)
      return failInitialised("SteamInternal_CreateInterface() returned NULL");
    if (stopping())
      return failInitialised(nullptr);
    found = client->GetISteamUtils(pipeFn(), "SteamUtils009");
    if (!found)
      return failInitialised("ISteamClient::GetISteamUtils() returned NULL");
  }
  else
    return failInitialised("Both SteamUtils() and SteamInternal_CreateInterface() not found in steam_api.dll");
  // Stored under the lock; run sets initialised only later, which is why readers check both.
  VyMutexLock lock(steam_lock);
  utils = found;
  return true;
}

void SteamInitAsync::run()
{
  if (stopping())
    return;
  // On failure only the library is left to close, because loadApi has already shut the API down if
  // init had succeeded.
  if (!loadApi())
  {
    VyMutexLock lock(steam_lock);
    close_library_locked();
    return;
  }
  debug("Steam API initialized");
  // Held to the end so the stop check, initialised and pending_position change together relative
  // to the main thread's calls.
  VyMutexLock lock(steam_lock);
  if (stopping())
  {
    // Asked to stop after a successful init: the exit sequence will find Steam not initialised
    // and skip its shutdown, so the API is shut down here before the library is closed.
    if (shutdown_fn)
      shutdown_fn();
    close_library_locked();
    return;
  }
  initialised = true;
  // A request made by steam_set_notification_position before init finished is applied now and then
  // cleared.
  if (pending_position && utils)
    utils->SetOverlayNotificationPosition(kSteamNotificationTopRight);
  pending_position = false;
}
}  // namespace

bool steam_start()
{
  if (!is_launched_from_steam())
  {
    debug("Not using Steam API because isn't running under Steam");
    return false;
  }
  return steam_start_from(get_bundle_path().join(STEAM_LIBRARY_RELATIVE_PATH));
}

bool steam_start_from(const VyPath &libraryPath)
{
  if (!vy_exists(libraryPath))
  {
    debug("%s not found, Steam API inaccessible", libraryPath.c_str());
    return false;
  }
  // dlopen runs outside the lock; a null result is still stored below, after any earlier library
  // is closed.
  void *lib = dlopen(libraryPath.c_str(), RTLD_LAZY);
  {
    VyMutexLock lock(steam_lock);
    close_library_locked();
    library_handle = lib;
    // Registered only on the first call, however often this runs, so the library open at exit is
    // closed once.
    if (!exit_handler_registered)
    {
      exit_handler_registered = true;
      atexit(steam_release_library);
    }
  }
  if (!lib)
  {
    debug("Couldn't load %s, Steam API inaccessible", libraryPath.c_str());
    return false;
  }
  // True means only that the initialiser was started, not that Steam is initialised.
  script_threads.add(new SteamInitAsync());
  return true;
}

// Either applies now or sets pending_position, which run consumes after setting initialised; both
// happen under the lock, so the request is not lost between them.
void steam_set_notification_position()
{
  VyMutexLock lock(steam_lock);
  if (initialised && utils)
    utils->SetOverlayNotificationPosition(kSteamNotificationTopRight);
  else
    pending_position = true;
}

void steam_shutdown()
{
  VyMutexLock lock(steam_lock);
  if (!initialised)
    return;
  if (shutdown_fn)
    shutdown_fn();
  close_library_locked();
  initialised = false;
}

bool steam_overlay_query()
{
  VyMutexLock lock(steam_lock);
  if (!initialised || !utils)
    return false;
  return utils->BOverlayNeedsPresent();
}

bool steam_initialised()
{
  VyMutexLock lock(steam_lock);
  return initialised;
}

bool steam_library_open()
{
  VyMutexLock lock(steam_lock);
  return library_handle != nullptr;
}

// Unlike steam_shutdown, this closes without calling the shutdown function and regardless of
// initialised.
void steam_release_library()
{
  VyMutexLock lock(steam_lock);
  close_library_locked();
  initialised = false;
  pending_position = false;
}
