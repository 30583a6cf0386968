// The Steam loader: when the launcher was started by the Steam client, the Steam client library
// is loaded from the bundle's Frameworks folder and the API is initialised on a worker thread of
// the script API's pool ("Steam API initialization"), so start-up never waits for Steam. Once
// the window is up the overlay notifications are placed at the top right; at exit the API is
// shut down. One recursive lock orders the initialised flag, a pending notification request
// and the utilities interface between the main thread and the initialiser.
#pragma once

#include "vyplex/base/vyPath.h"

// The library's place: the bundle's folder joined with this (the Linux build's file name).
#define STEAM_LIBRARY_RELATIVE_PATH "Contents/Frameworks/libsteam_api.so"

// True when the initialiser thread was started (the Steam active flag of application init).
// Main thread; called once, as the last step of application init.
bool steam_start();
// The same with the library's path given (steam_start passes the bundle's).
bool steam_start_from(const VyPath &libraryPath);
// Places the overlay notifications at the top right now, or, before initialisation has
// finished, asks the initialiser to do it when it finishes. Main thread.
void steam_set_notification_position();
// Shuts the API down and closes the library when initialisation finished; otherwise nothing.
// Main thread.
void steam_shutdown();
// False while not initialised, otherwise whether the overlay needs a present.
bool steam_overlay_query();

// Whether the initialiser finished successfully, and whether a library is open (both under the
// lock; for callers that wait for the initialiser's end).
bool steam_initialised();
bool steam_library_open();
// Closes a library that is still open and forgets a pending request (the process-exit handler).
void steam_release_library();
