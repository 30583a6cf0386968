/*
 * Works out which language is current, maps language names to plural rules and locale tags through
 * fixed tables, and loads the table files that a settings block lists. The current language comes
 * from the forced name, after any "langAlias" entry is applied, or else from the system's
 * preferred language code. forced_language and current_language are heap copies that this file
 * owns. The loaders hold the table's write lock for a whole list of files, so each nested loader
 * only raises the lock depth.
 */
#include "prog/engine2/coreUtil/localization/locLanguage.h"

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/fmtArg.h"
#include "prog/engine2/coreUtil/localization/locTableData.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/platform.h"
#include "prog/engine2/startup/settingsBlk.h"

#include <cstring>

namespace
{
// Owned copy kept by set_forced_language; null when no language is forced.
char *forced_language = nullptr;
// Owned copy returned by get_current_language in the forced case; each such call frees the copy
// the previous call returned.
char *current_language = nullptr;

struct CodeName
{
  const char *code, *name;
};
// Exact system codes and the English names that table headers use; compared case-sensitively.
const CodeName system_codes[] = {
  {"ru", "Russian"}, {"en", "English"}, {"ja", "Japanese"}, {"fr", "French"}, {"es", "Spanish"},
  {"it", "Italian"}, {"ko", "Korean"}, {"pl", "Polish"}, {"cs", "Czech"}, {"de", "German"},
  {"ro", "Romanian"}, {"pt", "Portuguese"}, {"tr", "Turkish"}, {"hu", "Hungarian"}, {"vi", "Vietnamese"},
  {"be", "Belarusian"}, {"uk", "Ukrainian"}, {"sr", "Serbian"}, {"zh", "Chinese"},
};

// Here code holds the language name and name holds the locale tag. language_locale_tag compares
// the name ignoring case.
const CodeName locale_tags[] = {
  {"Spanish", "es-ES"}, {"English", "en-US"}, {"German", "de-DE"}, {"French", "fr-FR"}, {"Dutch", "nl-NL"},
  {"Portuguese", "pt-PT"}, {"Chinese", "zh-CN"}, {"TChinese", "zh-SG"}, {"Danish", "da-DK"},
  {"Finnish", "fi-FI"}, {"Italian", "it-IT"}, {"Japanese", "ja-JP"}, {"Norwegian", "no-NO"},
  {"Polish", "pl-PL"}, {"Russian", "ru-RU"}, {"Korean", "ko-KR"}, {"Swedish", "sv-SE"}, {"Turkish", "tr-TR"},
  {"HChinese", "zh-CN"}, {"Czech", "cs-CZ"}, {"Vietnamese", "vi-VN"}, {"Ukrainian", "uk-UA"},
  {"Serbian", "sr-RS"}, {"Hungarian", "hu-HU"}, {"Belarusian", "be-BY"}, {"Romanian", "ro-RO"},
};

struct LangRule
{
  const char *name;
  LocPluralRule rule;
};
// Languages missing from this list get plural_none. Names must match exactly, case included.
const LangRule plural_rules[] = {
  {"English", plural_one_other}, {"French", plural_one_other}, {"Italian", plural_one_other},
  {"German", plural_one_other}, {"Spanish", plural_one_other}, {"Turkish", plural_one_other},
  {"Portuguese", plural_one_other}, {"Hungarian", plural_one_other}, {"Georgian", plural_one_other},
  {"Greek", plural_one_other}, {"Russian", plural_east_slavic}, {"Serbian", plural_east_slavic},
  {"Ukrainian", plural_east_slavic}, {"Belarusian", plural_east_slavic}, {"Croatian", plural_east_slavic},
  {"Polish", plural_polish}, {"Czech", plural_czech}, {"Romanian", plural_romanian},
};

const char *name_for_exact_code(const char *code)
{
  for (const CodeName &c : system_codes)
    if (strcmp(c.code, code) == 0)
      return c.name;
  return nullptr;
}

// The last digit is 2..4, except 12..14. For example, 22 and 104 give true; 12 gives false. For
// negative n, % yields values of zero or below, so the result is false.
bool slavic_few(int n) { return n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 10 && n % 100 <= 19); }

// The block's sub-block named after the platform, else the block itself.
const DataBlock *platform_part(const DataBlock *blk)
{
  // Lets a settings block override its entries per platform with a sub-block named after the
  // platform.
  const DataBlock *p = blk->getBlockByName(platform_name());
  return p ? p : blk;
}

// Visits the "file" params of a block, last to first when reverse.
template <typename F>
void for_each_file(const DataBlock &list, bool reverse, F &&f)
{
  // A negative id means the block has no name "file", so there is nothing to visit.
  const int id = list.getNameId("file");
  if (id < 0)
    return;
  const int n = list.paramCount();
  for (int k = 0; k < n; k++)
  {
    // With reverse and n = 3, k = 0, 1, 2 visits the indices 2, 1, 0.
    int i = reverse ? n - 1 - k : k;
    // Only string params named "file" count; other params of the block are skipped.
    if (list.getParamNameId(i) == id && list.getParamType(i) == TYPE_STRING)
      f(list.getStrByIndex(i));
  }
}

void log_failed(const char *format, const char *file)
{
  const FmtArg args[] = {file};
  log_message(LOGLEVEL_ERR, format, args, 1);
}
} // namespace

// ---- current language ---------------------------------------------------------------------

void set_forced_language(const char *name)
{
  // The old copy is freed first; null or "" leaves no forced language.
  default_allocator->free(forced_language);
  forced_language = (name && *name) ? mem_strdup(name, default_allocator) : nullptr;
}

bool has_forced_language() { return forced_language && *forced_language; }

const char *language_name_for_code(const char *code)
{
  // A null code answers "" rather than null.
  if (!code)
    return "";
  if (const char *name = name_for_exact_code(code))
    return name;
  // "pt-BR", "pt_BR.UTF-8", "sr@latin": the primary language before the region or variant.
  size_t n = strcspn(code, "-_.@");
  // A separator must follow a non-empty primary part that fits the 8-byte buffer with its
  // terminator. For example, "pt-BR" gives "pt", which maps to "Portuguese"; "xx-YY" finds no
  // entry and is answered whole.
  if (code[n] && n > 0 && n < 8)
  {
    char primary[8];
    memcpy(primary, code, n);
    primary[n] = 0;
    if (const char *name = name_for_exact_code(primary))
      return name;
  }
  return code;
}

const char *get_current_language()
{
  if (has_forced_language())
  {
    const char *r = forced_language;
    // get_settings_blk is tested before the call, so language selection works before settings
    // exist. The alias defaults to the forced name.
    if (get_settings_blk)
      if (const DataBlock *settings = get_settings_blk())
        if (const DataBlock *aliases = settings->getBlockByName("langAlias"))
          r = aliases->getStr(forced_language, forced_language);
    // The new copy is made before the old one is freed, so a pointer returned earlier stays valid
    // until this point.
    char *kept = (r && *r) ? mem_strdup(r, default_allocator) : nullptr;
    default_allocator->free(current_language);
    current_language = kept;
    if (!current_language)
      return "";
    // The first letter is raised only when no alias changed the name and the byte has an
    // upper-case form. For example, forced "german" gives "German", while an alias value is kept
    // as written.
    unsigned char first = (unsigned char)current_language[0];
    if (upper_case_table[first] != first && strcmp(current_language, forced_language) == 0)
      current_language[0] = char(upper_case_table[first]);
    return current_language;
  }
  // The result points into system_codes or at the platform's code itself, not at current_language.
  return language_name_for_code(get_preferred_language());
}

// ---- plural rules -------------------------------------------------------------------------

int plural_one_other(int n) { return n == 1 ? 0 : 1; }
// Form 0 for 1, 21 and 101 but not 11; form 1 for 2..4 and 22..24; form 2 for 5, 11, 12 and 25.
int plural_east_slavic(int n) { return (n % 10 == 1 && n % 100 != 11) ? 0 : slavic_few(n) ? 1 : 2; }
// Only exactly 1 takes form 0. For example, 21 gives form 2 and 22 gives form 1.
int plural_polish(int n) { return n == 1 ? 0 : slavic_few(n) ? 1 : 2; }
// Form 1 only for 2..4 themselves; 22 gives form 2.
int plural_czech(int n) { return n == 1 ? 0 : (n >= 2 && n <= 4) ? 1 : 2; }
// 0 and n % 100 in 1..19 take form 1 (for example, 2, 19, 101); 1 takes form 0; 20 and 100 take
// form 2.
int plural_romanian(int n)
{
  if (n == 0)
    return 1;
  if (n == 1)
    return 0;
  return (n % 100 >= 1 && n % 100 <= 19) ? 1 : 2;
}
// -1 means no rule; the placeholder code then picks the last form.
int plural_none(int) { return -1; }

LocPluralRule plural_rule_for_language(const char *language)
{
  if (language)
    for (const LangRule &r : plural_rules)
      if (strcmp(r.name, language) == 0)
        return r.rule;
  return plural_none;
}

int loc_plural_form(int n)
{
  // The rule is read under the table's read lock. Without a rule, the caller gets -1.
  LocPluralRule rule = loc_table_plural_rule();
  return rule ? rule(n) : -1;
}

int loc_plural_form_for_language(const char *language, int n)
{
  if (!language || !*language)
    return -1;
  LocPluralRule rule = nullptr;
  {
    // The rule is copied out inside the lock scope and called only after the lock is released.
    LocReadLock lock;
    const LocalizationTable *t = loc_table_locked();
    if (!t)
      return -1;
    int id = loc_name_find(t->languages, language);
    // The language id indexes pluralRules, which load_localization_settings fills in the same
    // order as the language names.
    if (id < 0 || id >= t->pluralRules.size())
      return -1;
    rule = t->pluralRules[id];
  }
  return rule(n);
}

const char *language_locale_tag(const char *language)
{
  if (language)
    for (const CodeName &c : locale_tags)
      if (str_icmp(c.code, language) == 0)
        return c.name;
  return "en-US";
}

// ---- settings loaders ---------------------------------------------------------------------

const char *select_loc_language(const DataBlock &block)
{
  // The offered names below are compared with this name ignoring case. A match returns this
  // pointer, not the block's string.
  const char *current = get_current_language();
  if (const DataBlock *full = block.getBlockByName("full_translation"))
  {
    const DataBlock *offered = platform_part(full);
    const int id = offered->getNameId("lang");
    for (int i = 0; id >= 0 && i < offered->paramCount(); i++)
      if (offered->getParamNameId(i) == id && offered->getParamType(i) == TYPE_STRING &&
          str_icmp(offered->getStrByIndex(i), current) == 0)
        return current;
  }
  // "English" is used when the block has no default_lang.
  return block.getStr("default_lang", "English");
}

bool load_localization_settings(const DataBlock &block, const char *language)
{
  // The one write lock spans every file below; the loaders' own LocWriteLock only nests.
  LocWriteLock lock;
  LocalizationTable *table = loc_table_create_locked();
  if (!language)
    language = select_loc_language(block);
  // A later-loaded file replaces the text of a key that an earlier file set. So reverse order
  // makes the first listed file win instead of the last.
  const bool reverse = block.getBool("reverseLoad", false);
  bool ok = true;
  if (const DataBlock *list = block.getBlockByName("locTable"))
    for_each_file(*list, reverse, [&](const char *file) {
      if (!load_loc_table_file(file, language))
      {
        log_failed("can't load localization table from %s", file);
        ok = false;
      }
    });
  // The rule is installed even when some files failed to load.
  table->pluralRule.store(plural_rule_for_language(language), std::memory_order_relaxed);

  const DataBlock *full = block.getBlockByName("locTableFull");
  // An empty "locTableFull" block leaves the language list and the full table as they were.
  if (full && full->paramCount() > 0)
  {
    // Language ids restart at 0. The full table's cells are laid out by the language count, so
    // cells of an earlier language list are dropped with it.
    table->languages.init(1024, default_allocator);
    table->pluralRules.clear();
    table->fullKeys.init(1024, default_allocator);
    table->fullCells.clear();
    // Each string param becomes the next language id (0, 1, ...). Its plural rule is pushed at the
    // same index, so pluralRules stays indexed by language id.
    if (const DataBlock *tr = block.getBlockByName("text_translation"))
    {
      const DataBlock *langs = platform_part(tr);
      for (int i = 0; i < langs->paramCount(); i++)
        if (langs->getParamType(i) == TYPE_STRING)
        {
          const char *v = langs->getStrByIndex(i);
          table->languages.addName(v);
          table->pluralRules.push_back(plural_rule_for_language(v));
        }
    }
    // loc_load_full_csv_file finds each language's column from the list built above.
    for_each_file(*full, reverse, [&](const char *file) {
      if (!loc_load_full_csv_file(table, file))
      {
        log_failed("can't load full localization table from %s", file);
        ok = false;
      }
    });
  }
  return ok;
}

bool load_startup_localization(const DataBlock &block, int lang_column)
{
  LocWriteLock lock;
  loc_table_create_locked();
  bool ok = true;
  if (const DataBlock *list = block.getBlockByName("locTable"))
    for_each_file(*list, false, [&](const char *file) {
      if (!load_loc_table_file_column(file, lang_column))
      {
        log_failed("can't load localization table from %s", file);
        ok = false;
      }
    });
  // The full table is not loaded here, only reported.
  if (block.getBlockByName("locTableFull"))
  {
    const FmtArg args[] = {"locTableFull", "startup_localization"};
    log_message(LOGLEVEL_ERR, "%s block not supported for %s", args, 2);
  }
  return ok;
}
