/*
 * Opens the UI kit library once and keeps its function table and handle in two file-level globals.
 * load_ui_kit_from first tries the system's library search, then each entry of kit_places appended
 * to the executable folder, and exits with code 1 if the library or its entry is missing.
 * replace_ui_kit_table swaps only the table and leaves the handle.
 */
#include "launcher/shell/uiKitLoader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace
{
const UiKitApi *kit_table = nullptr;
void *kit_library = nullptr;

// Where the kit may lie, relative to the executable's folder, after the system search failed.
const char *const kit_places[] = {
  "/" UI_KIT_LIBRARY_NAME,
  "/../Frameworks/" UI_KIT_LIBRARY_NAME,
  "/../../../" UI_KIT_LIBRARY_NAME,
};
}  // namespace

const char *executable_folder()
{
  // Computed once per process; if realpath fails the text is empty, and so is the folder.
  static std::string folder = [] {
    char own[64];
    snprintf(own, sizeof(own), "/proc/%d/exe", int(getpid()));
    char path[PATH_MAX];
    std::string text;
    if (realpath(own, path))
      text = path;
    size_t slash = text.rfind('/');
    // Example: "/opt/app/bin/launcher" gives "/opt/app/bin"; a path without '/' gives an empty
    // string.
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
  }();
  return folder.c_str();
}

const UiKitApi *load_ui_kit_from(const char *exeFolder)
{
  // A table already set, whether loaded or replaced, is returned without opening anything.
  if (kit_table)
    return kit_table;
  void *lib = dlopen(UI_KIT_LIBRARY_NAME, RTLD_LAZY | RTLD_LOCAL);
  for (size_t i = 0; !lib && i < sizeof(kit_places) / sizeof(kit_places[0]); ++i)
  {
    // With a null or empty folder the places become paths from the root.
    std::string path = std::string(exeFolder ? exeFolder : "") + kit_places[i];
    lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  }
  if (!lib)
  {
    const char *err = dlerror();
    fprintf(stderr, "[%s] Unable to load library: %s\n", "platform/uikit/uiKitApi.h", err ? err : "");
    exit(1);
  }
  auto entry = reinterpret_cast<UiKitApiEntry>(dlsym(lib, UIKIT_ENTRY_NAME));
  if (!entry)
  {
    const char *err = dlerror();
    fprintf(stderr, "[%s] Unable to get symbol: %s\n", "platform/uikit/uiKitApi.h", err ? err : "");
    exit(1);
  }
  // The handle is kept for ui_kit_library and never closed here.
  kit_library = lib;
  kit_table = entry();
  return kit_table;
}

const UiKitApi *load_ui_kit() { return kit_table ? kit_table : load_ui_kit_from(executable_folder()); }

void *ui_kit_library() { return kit_library; }

const UiKitApi *replace_ui_kit_table(const UiKitApi *table)
{
  const UiKitApi *old = kit_table;
  kit_table = table;
  return old;
}
