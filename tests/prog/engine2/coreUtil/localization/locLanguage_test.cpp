/*
 * Tests how a language is chosen and what data goes with it. System locale codes map to language
 * names. The current language comes from LC_ALL, then LC_MESSAGES, then LANG, or from a forced
 * name resolved through settings_blk aliases. Also covered are plural rules per language, locale
 * tags, and the loaders that read locTable, locTableFull and language lists from a DataBlock.
 * LocaleEnv swaps environment variables for one scope, and LocSettingsTest forces Russian around
 * each test on top of LocStoreTest. Forced language and settings blocks are process-wide, so tests
 * put them back at their end.
 */
#include "prog/engine2/coreUtil/localization/locLanguage.h"

#include "locTestSupport.h"

#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/startup/settingsBlk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
// Sets the locale variables for one scope and puts the old values back.
class LocaleEnv
{
public:
  // LANGUAGE is always unset for the scope, because its value slot is null.
  LocaleEnv(const char *lc_all, const char *lc_messages, const char *lang)
  {
    const char *vals[] = {nullptr, lc_all, lc_messages, lang};
    for (int i = 0; i < 4; i++)
    {
      const char *v = getenv(vars[i]);
      had[i] = v != nullptr;
      saved[i] = v ? v : "";
      // A null value unsets the variable, and any other value replaces it.
      vals[i] ? setenv(vars[i], vals[i], 1) : unsetenv(vars[i]);
    }
  }
  ~LocaleEnv()
  {
    for (int i = 0; i < 4; i++)
      had[i] ? setenv(vars[i], saved[i].c_str(), 1) : unsetenv(vars[i]);
  }

private:
  const char *vars[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[4];
  // had separates an unset variable from one set to an empty string, so the destructor can restore
  // either state.
  bool had[4];
};

// The returned pointer is the block passed in; a parse failure is reported through EXPECT_TRUE.
DataBlock *settings_from(DataBlock &blk, const std::string &text)
{
  EXPECT_TRUE(blk.loadFromText(text.data(), int(text.size()), "test.blk"));
  return &blk;
}

// Wraps a fixture path in quotes so it can stand as a BLK string value.
std::string fixture_blk(const char *file) { return "\"" + loc_fixture(file) + "\""; }
} // namespace

TEST(LocLanguage, SystemCodesAndRegions)
{
  struct Case
  {
    const char *code, *name;
  };
  // Region, encoding and @modifier parts after the language code are dropped. Unknown codes come
  // back unchanged, including an empty code and one starting with '-'.
  const Case cases[] = {
    {"de", "German"},       {"ru", "Russian"},        {"zh", "Chinese"},     {"en-US", "English"},
    {"pt-BR", "Portuguese"}, {"pt_BR.UTF-8", "Portuguese"}, {"sr@latin", "Serbian"}, {"zh-Hant-TW", "Chinese"},
    {"xx", "xx"},           {"xx-YY", "xx-YY"},       {"", ""},              {"-US", "-US"},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(language_name_for_code(c.code), c.name) << c.code;
}

TEST(LocLanguage, CurrentLanguageFollowsLcAllThenLcMessagesThenLang)
{
  // Clears any forced language so the environment decides.
  set_forced_language(nullptr);
  struct Case
  {
    const char *lc_all, *lc_messages, *lang, *name;
  };
  // "C" and no variables at all give English. An unknown code comes back with '_' replaced by '-'.
  const Case cases[] = {
    {nullptr, nullptr, "de_DE.UTF-8", "German"},
    {nullptr, nullptr, "pt_BR.UTF-8", "Portuguese"},
    {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "French"},
    {"ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "Russian"},
    {nullptr, nullptr, "C", "English"},
    {nullptr, nullptr, nullptr, "English"},
    {nullptr, nullptr, "xx_YY", "xx-YY"},
  };
  for (const Case &c : cases)
  {
    LocaleEnv env(c.lc_all, c.lc_messages, c.lang);
    EXPECT_STREQ(get_current_language(), c.name) << (c.lang ? c.lang : "-");
  }
}

TEST(LocLanguage, ForcedLanguageWithAliases)
{
  // Aliases are read from the langAlias block of settings_blk.
  init_settings_accessors();
  settings_blk.addBlock("langAlias")->setStr("klingon", "tlhIngan Hol");
  // A known name is returned in its capitalized form ("russian" gives "Russian"), while an alias's
  // value is returned exactly as stored.
  set_forced_language("russian");
  EXPECT_TRUE(has_forced_language());
  EXPECT_STREQ(get_current_language(), "Russian");
  set_forced_language("Polish");
  EXPECT_STREQ(get_current_language(), "Polish");
  set_forced_language("klingon");
  EXPECT_STREQ(get_current_language(), "tlhIngan Hol") << "an alias exactly as written";
  settings_blk.addBlock("langAlias")->setStr("lower", "lowercase alias");
  set_forced_language("lower");
  EXPECT_STREQ(get_current_language(), "lowercase alias");
  // An empty name clears the forced language, as does the null below.
  set_forced_language("");
  EXPECT_FALSE(has_forced_language());
  reset_settings_blks();
  set_forced_language(nullptr);
}

TEST(LocLanguage, PluralRules)
{
  struct Case
  {
    LocPluralRule rule;
    std::vector<int> numbers;
    int form;
  };
  // East Slavic: form 0 for numbers ending in 1 except 11 (21, 101 but not 111), 1 for endings 2–4
  // except 12–14, otherwise 2. Polish gives form 0 only to 1 itself, so 21 is form 2. Czech puts 0
  // and negative numbers in form 2. Romanian gives form 2 to 20 and 100, while 101 falls in form
  // 1. plural_none always gives -1.
  const Case cases[] = {
    {plural_east_slavic, {1, 21, 101}, 0},
    {plural_east_slavic, {2, 3, 4, 22}, 1},
    {plural_east_slavic, {0, 5, 11, 12, 14, 111}, 2},
    {plural_polish, {1}, 0},
    {plural_polish, {2, 22}, 1},
    {plural_polish, {5, 12, 13, 112, 21}, 2},
    {plural_czech, {1}, 0},
    {plural_czech, {2, 4}, 1},
    {plural_czech, {0, 5, -2}, 2},
    {plural_romanian, {1}, 0},
    {plural_romanian, {0, 2, 19, 101}, 1},
    {plural_romanian, {20, 100}, 2},
    {plural_one_other, {1}, 0},
    {plural_one_other, {0, 2}, 1},
    {plural_none, {0, 1, 5}, -1},
  };
  for (const Case &c : cases)
    for (int n : c.numbers)
      EXPECT_EQ(c.rule(n), c.form) << n;

  EXPECT_EQ(plural_rule_for_language("Russian"), plural_east_slavic);
  EXPECT_EQ(plural_rule_for_language("Croatian"), plural_east_slavic);
  EXPECT_EQ(plural_rule_for_language("Greek"), plural_one_other);
  EXPECT_EQ(plural_rule_for_language("Polish"), plural_polish);
  EXPECT_EQ(plural_rule_for_language("Czech"), plural_czech);
  EXPECT_EQ(plural_rule_for_language("Romanian"), plural_romanian);
  // Rule lookup is case-sensitive; empty and null names give plural_none.
  EXPECT_EQ(plural_rule_for_language("russian"), plural_none) << "names compare exactly";
  EXPECT_EQ(plural_rule_for_language("Japanese"), plural_none);
  EXPECT_EQ(plural_rule_for_language(""), plural_none);
  EXPECT_EQ(plural_rule_for_language(nullptr), plural_none);
}

TEST(LocLanguage, LocaleTags)
{
  // Tag lookup ignores case, and unknown or null names fall back to en-US.
  EXPECT_STREQ(language_locale_tag("tchinese"), "zh-SG");
  EXPECT_STREQ(language_locale_tag("HChinese"), "zh-CN");
  EXPECT_STREQ(language_locale_tag("BELARUSIAN"), "be-BY");
  EXPECT_STREQ(language_locale_tag("Norwegian"), "no-NO");
  EXPECT_STREQ(language_locale_tag("Klingon"), "en-US");
  EXPECT_STREQ(language_locale_tag(nullptr), "en-US");
}

class LocSettingsTest : public LocStoreTest
{
protected:
  void SetUp() override
  {
    // Russian is forced after the base setup, and cleared before the base teardown below.
    LocStoreTest::SetUp();
    set_forced_language("Russian");
  }
  void TearDown() override
  {
    set_forced_language(nullptr);
    LocStoreTest::TearDown();
  }
};

TEST_F(LocSettingsTest, SelectLanguageFromTheOfferedOnes)
{
  DataBlock offered, platform, none;
  settings_from(offered, "full_translation{ lang:t=\"English\"; lang:t=\"RUSSIAN\" }\ndefault_lang:t=\"German\"\n");
  // The forced Russian is in the offered list in another case, so it wins over default_lang.
  EXPECT_STREQ(select_loc_language(offered), "Russian");
  settings_from(platform, "full_translation{ lang:t=\"Russian\"; macosx{ lang:t=\"English\" } }\n");
  // The list under the platform block names only English, so English is chosen.
  EXPECT_STREQ(select_loc_language(platform), "English") << "the platform's list replaces the general one";
  settings_from(none, "");
  EXPECT_STREQ(select_loc_language(none), "English");
}

TEST_F(LocSettingsTest, SettingsLoaderLoadsListedTablesAndInstallsThePluralRule)
{
  EXPECT_EQ(loc_plural_form(5), -1) << "no table";
  DataBlock blk;
  settings_from(blk, "full_translation{ lang:t=\"Russian\" }\nlocTable{ file:t=" + fixture_blk("launcher_menu.csv") +
                       "; file:t=\"no/such/table.csv\"; file:t=" + fixture_blk("updater_lf.csv") + " }\n");
  LocLogLines log;
  // A file that fails to load makes the call return false, but the other listed files still load.
  // A null language means the current one, Russian, so the Russian column and rule are used: 1→0,
  // 3→1, 5→2.
  EXPECT_FALSE(load_localization_settings(blk, nullptr));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"can't load localization table from no/such/table.csv",
                           "Duplicate localization table entry 'msg/repeat' in " + loc_fixture("updater_lf.csv") +
                             ", line 8: the later row is kept"}));
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("menu/play", false)), "Играть");
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("btn/ok", false)), "ОК");
  EXPECT_EQ(loc_plural_form(1), 0);
  EXPECT_EQ(loc_plural_form(3), 1);
  EXPECT_EQ(loc_plural_form(5), 2);

  // The language given: its rule. Reverse order: the files load last to first, so the first
  // listed file's text of a shared key is the one that stays.
  std::string first = ::testing::TempDir() + "loc_first_" + std::to_string(getpid()) + ".csv";
  std::string second = ::testing::TempDir() + "loc_second_" + std::to_string(getpid()) + ".csv";
  std::ofstream(first) << "key;English\nshared;from first\n";
  std::ofstream(second) << "key;English\nshared;from second\nonly;second\n";
  DataBlock fwd, rev;
  settings_from(fwd, "locTable{ file:t=\"" + first + "\"; file:t=\"" + second + "\" }\n");
  settings_from(rev, "reverseLoad:b=yes\nlocTable{ file:t=\"" + first + "\"; file:t=\"" + second + "\" }\n");
  EXPECT_TRUE(load_localization_settings(fwd, "English"));
  // Loaded in listed order, the later file's text of a shared key stays. With English given, the
  // rule yields 0 for 1 and 1 for 5.
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("shared", false)), "from second");
  EXPECT_TRUE(load_localization_settings(rev, "English"));
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("shared", false)), "from first");
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("only", false)), "second");
  EXPECT_EQ(loc_plural_form(1), 0);
  EXPECT_EQ(loc_plural_form(5), 1);
  remove(first.c_str());
  remove(second.c_str());
}

TEST_F(LocSettingsTest, FullTableHoldsEveryListedLanguage)
{
  DataBlock blk;
  settings_from(blk, "locTableFull{ file:t=" + fixture_blk("launcher_menu.csv") +
                       " }\ntext_translation{ a:t=\"German\"; b:t=\"Russian\"; c:t=\"Czech\" }\n");
  EXPECT_TRUE(load_localization_settings(blk, "English"));
  // One column is read for each text_translation language found in the header. Czech has no column
  // in this table, and English is not listed, so both give null.
  EXPECT_STREQ(loc_get_text_for_language("menu/play", "German"), "Spielen");
  EXPECT_STREQ(loc_get_text_for_language("menu/play", "Russian"), "Играть");
  EXPECT_STREQ(loc_get_text_for_language("menu/quote", "German"), "Drücken Sie \"Start\"");
  EXPECT_EQ(loc_get_text_for_language("menu/play", "Czech"), nullptr) << "no column in the table";
  EXPECT_EQ(loc_get_text_for_language("menu/play", "English"), nullptr) << "not a listed language";
  EXPECT_EQ(loc_get_text_for_language("absent", "German"), nullptr);
  EXPECT_EQ(loc_get_text_for_language("", "German"), nullptr);
  // Plural forms are answered per listed language: Czech 3→1, German 3→1. An unlisted or empty
  // name gives -1.
  EXPECT_EQ(loc_plural_form_for_language("Russian", 3), 1);
  EXPECT_EQ(loc_plural_form_for_language("Czech", 3), 1);
  EXPECT_EQ(loc_plural_form_for_language("German", 3), 1);
  EXPECT_EQ(loc_plural_form_for_language("English", 3), -1);
  EXPECT_EQ(loc_plural_form_for_language("", 3), -1);
  EXPECT_EQ(loc_find_key_silent("menu/play", false), nullptr) << "the full table is separate";
}

TEST_F(LocSettingsTest, StartupLoaderUsesAFixedColumn)
{
  DataBlock blk;
  settings_from(blk, "locTable{ file:t=" + fixture_blk("launcher_menu.csv") + " }\nlocTableFull{ file:t=\"x.csv\" }\n");
  LocLogLines log;
  // Column 2 of every row is read, the header row included. locTableFull is only logged as
  // unsupported.
  EXPECT_TRUE(load_startup_localization(blk, 2));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"locTableFull block not supported for startup_localization"}));
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("menu/play", false)), "Spielen");
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("\xEF\xBB\xBFKey", false)), "") << "the byte-order mark is skipped";
  EXPECT_STREQ(loc_key_text(loc_find_key_silent("Key", false)), "German") << "the header row is an entry";
  EXPECT_EQ(loc_plural_form(5), -1) << "the startup loader installs no rule";
}
