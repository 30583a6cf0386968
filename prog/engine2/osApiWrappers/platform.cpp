/*
 * Reports the process id and name, a platform name and id, and the user's language. The name table
 * maps ids 1 to 15, and slot 0 stays empty so that id 0 and unknown names map to each other.
 * platform_name and get_platform_id return entry 5 of that table as constants.
 * get_preferred_language takes the first usable of several locale variables, in priority order,
 * into one static buffer.
 */
#include "prog/engine2/osApiWrappers/platform.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int get_process_id() { return int(getpid()); }

// program_invocation_short_name is the GNU C library's program name without its directory; null
// becomes "".
const char *get_process_name() { return program_invocation_short_name ? program_invocation_short_name : ""; }

static const char *const platform_names[16] = {nullptr, "win32", "win64", "iOS", "android", "macosx", "ps3", "ps4",
  "xbox360", "linux64", "linux32", "xboxOne", "xboxScarlett", "tvOS", "nswitch", "ps5"};

const char *platform_name() { return "macosx"; }
int get_platform_id() { return 5; }

// Ids outside 1..15 give "unknown", so the null slot 0 is never returned.
const char *platform_name_by_id(int id) { return (id >= 1 && id <= 15) ? platform_names[id] : "unknown"; }

int platform_id_by_name(const char *name)
{
  if (!name)
    return 0;
  for (int i = 1; i <= 15; i++)
    if (strcmp(platform_names[i], name) == 0)
      return i;
  return 0;
}

const char *console_model_name(int model)
{
  static const char *const models[] = {"PRO", "", "S", "X", "LOCKHART", "ANACONDA"};
  // Model 2 gives "PRO" and model 7 "ANACONDA"; any other model gives "".
  return (model >= 2 && model <= 7) ? models[model - 2] : "";
}

// The language part of a locale setting: "de_DE.UTF-8" gives "de-DE"; "C" and "POSIX" give nothing.
// LANGUAGE may hold a colon-separated list; its first entry counts.
static bool language_from(const char *value, char out[32])
{
  if (!value || !*value)
    return false;
  size_t n = 0;
  while (value[n] && value[n] != ':' && value[n] != '.' && value[n] != '@')
    n++;
  // The text stops at ':', '.' or '@', so "C.UTF-8" gives n 1 with 'C' and is rejected like
  // "POSIX".
  if (n == 0 || (n == 1 && value[0] == 'C') || (n == 5 && strncmp(value, "POSIX", 5) == 0))
    return false;
  // At most 31 characters, which leaves room for the terminator in the 32-byte buffer.
  if (n > 31)
    n = 31;
  for (size_t i = 0; i < n; i++)
    out[i] = value[i] == '_' ? '-' : value[i];
  out[n] = 0;
  return true;
}

const char *get_preferred_language()
{
  // Each call rewrites this one buffer, so earlier returned pointers show the newest result.
  static char lang[32];
  const char *vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char *v : vars)
    if (language_from(getenv(v), lang))
      return lang;
  strcpy(lang, "en");
  return lang;
}
