/*
 * Gives scripts language, location and localized-text queries, and loads extra localization tables
 * from mounted resources.
 */
#include "launcher/script_api/localizationScriptFunctions.h"

#include "launcher/script_api/localizedText.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptStrResult.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cctype>
#include <string>

const char *script_get_default_language() { return script_str_return(get_current_language()); }

// The system language is fixed at "en", with an empty sub-language.
const char *script_get_system_lang() { return "en"; }

const char *script_get_system_sub_lang() { return ""; }

const char *script_get_system_location()
{
  std::string code = shell_services().countryCode();
  // Anything without two leading letters falls back to "en"; otherwise the first two letters are
  // kept in lower case, so "USA" gives "us".
  if (code.size() < 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
      !std::isalpha(static_cast<unsigned char>(code[1])))
    return "en";
  code.resize(2);
  for (char &c : code)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return script_str_return(code);
}

const char *script_get_loc_text(const char *key) { return localized_key_text(key); }

const char *script_get_loc_text_ex(const char *key, const char *def)
{
  if (LocTextRef ref = loc_find_key(key, false))
  {
    const char *text = loc_key_text(ref);
    // A key that exists with empty text yields def, while a missing key yields the fallback text
    // instead, and def is not used.
    return *text ? text : def;
  }
  return loc_intern_fallback_text(key);
}

bool script_add_localization_with_lang(const char *file, const char *language)
{
  if (!file || !*file)
    return false;
  MountedStreamPtr stream = mounted_resources().getFile(file);
  if (!stream)
    return false;
  debug("localization loaded from csv file: %s, lang: %s", file, language);
  // An empty language is passed on as null.
  return load_loc_table_from_stream(*stream, language && *language ? language : nullptr);
}
