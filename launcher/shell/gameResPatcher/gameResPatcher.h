// The game-resource patcher: before a game update is downloaded, rebuilds every changed resource
// and texture pack from the new packs' heads and headers (a small read-only image) and the data
// still found in the installed packs, so that the download only has to bring what is really new.
// Each pack is written beside the installed one and renamed over it when complete; the image of
// the installed packs' headers stays in the pack folder as the cache image and is replaced by the
// new image at the end.
#pragma once

#include "launcher/script_api/gameResPatchProgress.h"

// Runs the patcher: root folder, the new image's bytes (the caller's), the mount folder under the
// root ("res" or a patch folder), progress (may be null), dry run (statistics only, no file
// touched), the cache image's and the pack list's file names. -1 on failure or cancellation; 0
// when there is no cache image (nothing done); otherwise the percentage (0 to 100) of the new
// packs' bytes that were available locally. The engine's stream exceptions pass through after
// everything of the run has been released.
int patch_update_game_resources(const char *root, const void *new_image, int new_image_size, const char *mount,
  IGameResPatchProgressBar *progress, bool dry_run, const char *cache_fn, const char *list_fn);

// The same with the path of a new image file (at most 128 MB).
int patch_update_game_resources_from_file(const char *root, const char *new_image_path, const char *mount,
  IGameResPatchProgressBar *progress, bool dry_run, const char *cache_fn, const char *list_fn);
