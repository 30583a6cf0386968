// The localization functions of the scripts: the language settings, translations of keys and
// loading further tables from the mount table.
#pragma once

// getDefaultLanguage: the localization module's current language.
const char *script_get_default_language();
// getSystemLang: always "en"; getSystemSubLang: always "".
const char *script_get_system_lang();
const char *script_get_system_sub_lang();
// getSystemLocation: the system's two-letter country code in lower case ("en" when unknown).
const char *script_get_system_location();
// getLocText: the key's translation, else the key itself.
const char *script_get_loc_text(const char *key);
// getLocTextEx: as getLocText; the default when the table holds the key without any text.
const char *script_get_loc_text_ex(const char *key, const char *def);
// addLocalizationWithLang: loads the CSV table of that name from the mount table for the
// language; false for an empty or absent name or when the table does not load.
bool script_add_localization_with_lang(const char *file, const char *language);
