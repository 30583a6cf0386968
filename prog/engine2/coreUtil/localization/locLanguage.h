#pragma once
// Which language is current (a forced language, else the user's preferred system language mapped
// to the English name that table headers use), the plural rules of the languages, locale tags,
// and the loaders that take their table list from a settings block.
#include "prog/engine2/coreUtil/localization/locTable.h"

class DataBlock;

// The current language name, never null; the pointer stays valid until the next call. Main thread.
const char *get_current_language();
// Keeps a copy of the name; null or "" clears it.
void set_forced_language(const char *name);
bool has_forced_language();

// The English language name of a system language code ("de" -> "German"). A code with a region
// ("pt-BR", "pt_BR.UTF-8") that has no entry of its own takes its primary language's; any other
// code is answered unchanged.
const char *language_name_for_code(const char *code);

int plural_one_other(int n);
int plural_east_slavic(int n);
int plural_polish(int n);
int plural_czech(int n);
int plural_romanian(int n);
int plural_none(int n);
LocPluralRule plural_rule_for_language(const char *language);

// The form index under the table's plural rule; -1 without a rule or a table.
int loc_plural_form(int n);
// The form index under the rule of a language of the full table; -1 when unknown.
int loc_plural_form_for_language(const char *language, int n);

// Locale tag of a language name (ignoring case), "en-US" for any other name.
const char *language_locale_tag(const char *language);

// The current language when the settings block offers it, else its "default_lang".
const char *select_loc_language(const DataBlock &block);
// Loads the tables that the settings block lists for the language (null: select_loc_language),
// installs the language's plural rule and loads the full multi-language table when listed.
// False when any file failed (each is logged; the others still load).
bool load_localization_settings(const DataBlock &block, const char *language);
// Loads the "locTable" files of the block at a fixed language column, header rows included.
bool load_startup_localization(const DataBlock &block, int lang_column);
