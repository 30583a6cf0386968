// Loading the UI kit: the kit is a shared library found beside the executable (or in the
// bundle's Frameworks folder) and reached only through the function table of its exported
// entry "SciterAPI".
#pragma once

#include "platform/uikit/uiKitApi.h"

// The kit's file name.
#define UI_KIT_LIBRARY_NAME "sciter-osx-64.dylib"

// The kit's function table, loading the kit on first use. A kit that cannot be loaded, or
// that lacks its entry, ends the process with exit code 1 after a line on standard error.
const UiKitApi *load_ui_kit();

// The loading steps with the given executable folder instead of the running executable's
// (the first attempt is still the system's usual library search). Sets the process-wide table.
const UiKitApi *load_ui_kit_from(const char *exeFolder);

// Puts another table in the loaded kit's place (a wrapper of the kit's table, in tests);
// returns the table it replaced.
const UiKitApi *replace_ui_kit_table(const UiKitApi *table);

// The library handle of the loaded kit (null before the kit is loaded).
void *ui_kit_library();

// The running executable's folder: its canonical path cut at the last '/'.
const char *executable_folder();
