/*
 * Tests loading semicolon-separated localization tables into the global store and looking keys up
 * in it. Tables are read from memory streams or files, and the text column is chosen by language
 * name or by index. Lookups return references whose text is read with `loc_key_text`. Later loads
 * and extra texts add keys to the store. Each test starts and ends with an empty store, with the
 * forced language set to English in between.
 */
#include "prog/engine2/coreUtil/localization/locTable.h"

#include "locTestSupport.h"

#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
// Parses the CSV from memory; a null language means the current one.
bool load_text(const std::string &csv, const char *language)
{
  InPlaceMemLoadCB stream(csv.data(), int(csv.size()));
  return load_loc_table_from_stream(stream, language);
}

// A silent lookup, so missing keys log nothing; a missing key reads as "".
std::string text_of(const char *key, bool ci = false) { return loc_key_text(loc_find_key_silent(key, ci)); }

class LocTableTest : public LocStoreTest
{
protected:
  void SetUp() override
  {
    LocStoreTest::SetUp();
    set_forced_language("English");
  }
  void TearDown() override
  {
    set_forced_language(nullptr);
    LocStoreTest::TearDown();
  }
};
} // namespace

TEST_F(LocTableTest, NoTableAnswersNothingAndLogsNothing)
{
  LocLogLines log;
  EXPECT_EQ(loc_find_key("menu/play", false), nullptr);
  EXPECT_EQ(loc_find_key_silent("menu/play", true), nullptr);
  EXPECT_STREQ(loc_key_text(nullptr), "");
  // Without a table, fallback texts are interned copies of the given text.
  const char *a = loc_intern_fallback_text("menu/play");
  std::string copy = "menu/play";
  EXPECT_STREQ(a, "menu/play");
  EXPECT_EQ(loc_intern_fallback_text(copy.c_str()), a) << "equal texts share one stable copy";
  EXPECT_NE(loc_intern_fallback_text("other"), a);
  EXPECT_EQ(loc_intern_fallback_text(nullptr), nullptr);
  EXPECT_TRUE(log.texts().empty());
  Tab<const char *> keys, texts;
  loc_get_keys_and_texts(keys, texts);
  EXPECT_EQ(keys.size(), 0);
}

// The first row is the header: the key column, then one column per language.
TEST_F(LocTableTest, MissingKeyIsLoggedOnce)
{
  ASSERT_TRUE(load_text("key;English\nhello;Hi\n", nullptr));
  LocLogLines log;
  EXPECT_EQ(loc_find_key("absent", false), nullptr);
  EXPECT_EQ(loc_find_key("absent", true), nullptr);
  EXPECT_EQ(loc_find_key_silent("silent", false), nullptr);
  // Empty and null keys are not logged as missing.
  EXPECT_EQ(loc_find_key("", false), nullptr);
  EXPECT_EQ(loc_find_key(nullptr, false), nullptr);
  EXPECT_NE(loc_find_key("hello", false), nullptr);
  // One line for "absent": the case-insensitive lookup of the same key did not log it again, and
  // the silent lookup logged nothing.
  ASSERT_EQ(log.texts(), (std::vector<std::string>{"[LANG] error: no key 'absent' in localization table"}));
  // Despite the "error" wording, the line is logged at debug level.
  EXPECT_EQ(log.levelOf(0), LOGLEVEL_DEBUG);
  EXPECT_EQ(loc_find_key("silent", false), nullptr);
  // The earlier silent lookup did not mark "silent" as reported, so the first noisy lookup still
  // logs it.
  EXPECT_EQ(log.count("[LANG] error: no key 'silent' in localization table"), 1u) << "the silent lookup recorded nothing";
}

TEST_F(LocTableTest, ExactAndCaseInsensitiveLookups)
{
  // "Hello" and "hello" are two exact keys that share one lower-cased form.
  ASSERT_TRUE(load_text("key;English\nHello;first\nhello;second\nMIXED/Case;mixed\n", nullptr));
  EXPECT_EQ(text_of("Hello"), "first");
  EXPECT_EQ(text_of("hello"), "second");
  EXPECT_EQ(text_of("HELLO"), "");
  EXPECT_EQ(text_of("HELLO", true), "first") << "the key loaded first of that lower-cased form";
  EXPECT_EQ(text_of("mixed/case", true), "mixed");
  EXPECT_EQ(text_of("mixed/case"), "");
  std::string long_key(400, 'K');
  // A 400-character key in a case-insensitive lookup finds nothing.
  EXPECT_EQ(loc_find_key_silent(long_key.c_str(), true), nullptr);
}

TEST_F(LocTableTest, LaterTablesAddKeysAndReplaceTexts)
{
  ASSERT_TRUE(load_text("key;English\nboth;one\nfirst;only one\n", nullptr));
  LocTextRef both = loc_find_key_silent("both", false);
  const char *old_text = loc_key_text(both);
  // Keys of the second table are added to the store; "both" takes the new text while "first"
  // remains.
  ASSERT_TRUE(load_text("key;English\nboth;two\nsecond;only two\n", nullptr));
  EXPECT_EQ(text_of("both"), "two");
  EXPECT_EQ(text_of("first"), "only one");
  EXPECT_EQ(text_of("second"), "only two");
  EXPECT_STREQ(loc_key_text(both), "two") << "a reference follows its key's current text";
  EXPECT_STREQ(old_text, "one") << "a text handed out stays valid and unchanged after a reload";
}

TEST_F(LocTableTest, LanguageColumnFallsBackToTheCurrentLanguageThenColumnZero)
{
  // German is column 0 and English column 1.
  const std::string csv = "key;German;English\nk;de;en\n";
  ASSERT_TRUE(load_text(csv, "German"));
  EXPECT_EQ(text_of("k"), "de");
  // An unknown language falls back to the forced language, English.
  ASSERT_TRUE(load_text(csv, "Klingon"));
  EXPECT_EQ(text_of("k"), "en") << "the current language's column";
  // When neither the given nor the current language has a column, column 0, German, is used.
  set_forced_language("Japanese");
  ASSERT_TRUE(load_text(csv, "Klingon"));
  EXPECT_EQ(text_of("k"), "de") << "language column 0";
  set_forced_language("English");
  ASSERT_TRUE(load_text(csv, nullptr));
  EXPECT_EQ(text_of("k"), "en") << "no language: the current one";
}

TEST_F(LocTableTest, ParseErrorKeepsEarlierRowsAndTheNextLoadWorks)
{
  LocLogLines log;
  // Rows count from the header as row 0, so "c" is row 3. Its quote never closes, so the load
  // fails after a and b are stored, and d is never reached.
  EXPECT_FALSE(load_text("key;English\na;1\nb;2\nc;\"open\nd;4\n", nullptr));
  EXPECT_EQ(text_of("a"), "1");
  EXPECT_EQ(text_of("b"), "2");
  EXPECT_EQ(loc_find_key_silent("d", false), nullptr);
  // A stream load has no file name, so the message ends with ", ".
  EXPECT_EQ(log.count("Non-paired quotation marks in row 3 (c), "), 1u);
  // A failed load leaves the store usable: the next load adds to the rows kept before.
  ASSERT_TRUE(load_text("key;English\nd;4\n", nullptr));
  EXPECT_EQ(text_of("a"), "1");
  EXPECT_EQ(text_of("d"), "4");
}

TEST_F(LocTableTest, RowErrorsNameTheTableFile)
{
  // The process id keeps the file name apart from runs in other processes.
  std::string path = ::testing::TempDir() + "loc_rowerr_" + std::to_string(getpid()) + ".csv";
  // The last row "short" has no language columns and no line end.
  std::ofstream(path, std::ios::binary) << "key;English;Russian\nok;1;2\nshort";
  LocLogLines log;
  // The file loader appends a line end: the short last row has an empty text.
  EXPECT_TRUE(load_loc_table_file(path.c_str(), "Russian"));
  // "Russian" selects column 1, so "ok" reads "2".
  EXPECT_EQ(text_of("ok"), "2");
  EXPECT_EQ(text_of("short"), "");
  // The default open mode truncates, so the file now holds only this table.
  std::ofstream(path, std::ios::binary) << "key;English\nok;1\nbad;\"x\n";
  EXPECT_FALSE(load_loc_table_file(path.c_str(), "English"));
  // "bad" is row 2 counting the header as row 0, and the message ends with the file path.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Non-paired quotation marks in row 2 (bad), " + path}));
  EXPECT_FALSE(load_loc_table_file("no/such/file.csv", "English"));
  EXPECT_FALSE(load_loc_table_file("", "English"));
  remove(path.c_str());
}

TEST_F(LocTableTest, ColumnLoadersReadTheHeaderRowAsAnEntry)
{
  // Column 2 is read and the header row becomes an ordinary entry, so the header cell "ID" is a
  // key.
  ASSERT_TRUE(load_loc_table_file_column(loc_fixture("updater_lf.csv").c_str(), 2));
  EXPECT_EQ(text_of("ID"), "Français<French>");
  EXPECT_EQ(text_of("btn/ok"), "D'accord");
  const std::string csv = "key;English\nhello;Hi\n";
  InPlaceMemLoadCB stream(csv.data(), int(csv.size()));
  // Column 0 is the first text column, so the header key "key" maps to "English".
  ASSERT_TRUE(load_loc_table_stream_column(stream, 0));
  EXPECT_EQ(text_of("key"), "English");
  EXPECT_EQ(text_of("hello"), "Hi");
  EXPECT_FALSE(load_loc_table_file_column("no/such/file.csv", 0));
}

TEST_F(LocTableTest, FixtureTablesInEveryLanguage)
{
  struct Expect
  {
    const char *file, *language, *key, *text;
  };
  const Expect cases[] = {
    {"launcher_menu.csv", "English", "menu/play", "Play"},
    {"launcher_menu.csv", "Russian", "menu/play", "Играть"},
    {"launcher_menu.csv", "German", "menu/play", "Spielen"},
    {"launcher_menu.csv", "English", "menu/settings", "Settings; Graphics"},
    {"launcher_menu.csv", "Russian", "menu/quote", "Нажмите \"Старт\""},
    {"launcher_menu.csv", "German", "menu/quote", "Drücken Sie \"Start\""},
    {"launcher_menu.csv", "Russian", "update/progress", "Загружено {count=файл/файла/файлов}: {size} МБ"},
    {"launcher_menu.csv", "English", "update/eta", "Left:\t{min} min\nPlease wait"},
    {"launcher_menu.csv", "English", "path/hint", "C:\\Games\\Velkrin"},
    {"launcher_menu.csv", "German", "news/multiline", "Erste Zeile\r\nzweite Zeile"},
    {"updater_lf.csv", "English", "btn/ok", "OK"},
    {"updater_lf.csv", "Russian", "btn/ok", "ОК"},
    {"updater_lf.csv", "French", "btn/ok", "D'accord"},
    {"updater_lf.csv", "French", "btn/cancel", ""},
    {"updater_lf.csv", "English", "msg/apostrophe", "It\"s ready"},
    {"updater_lf.csv", "French", "msg/after_quote", "Toujours chargé"},
    {"updater_lf.csv", "Russian", "msg/repeat", "Второй"},
    {"updater_lf.csv", "English", "Btn/OK", "Upper"},
    {"status_cr.csv", "Czech", "status/ready", "Připraveno"},
    {"status_cr.csv", "Czech", "status/items", "{n=položka/položky/položek}"},
    {"status_cr.csv", "English", "status/last", "Last"},
  };
  LocLogLines log;
  for (const Expect &c : cases)
  {
    // Each case loads one fixture into an empty store, so no earlier case's keys leak in.
    shutdown_localization();
    ASSERT_TRUE(load_loc_table_file(loc_fixture(c.file).c_str(), c.language)) << c.file << " " << c.language;
    EXPECT_EQ(text_of(c.key), c.text) << c.file << " " << c.language << " " << c.key;
    if (strcmp(c.file, "updater_lf.csv") == 0)
    {
      // btn/ok comes before Btn/OK in this fixture, so the case-insensitive lookup answers
      // btn/ok's text.
      EXPECT_EQ(text_of("BTN/OK", true), text_of("btn/ok")) << "the key loaded first of the form btn/ok";
    }
  }
  // The one line each load of the fixture that repeats a key gives.
  const std::string repeat =
    "Duplicate localization table entry 'msg/repeat' in " + loc_fixture("updater_lf.csv") + ", line 8: the later row is kept";
  // The log holds nothing but that duplicate line, once per load of updater_lf.csv.
  EXPECT_EQ(log.texts(), std::vector<std::string>(log.count(repeat), repeat));
  EXPECT_FALSE(log.texts().empty());
  Tab<const char *> keys, texts;
  // The store now holds only the last case's table, status_cr.csv in English.
  loc_get_keys_and_texts(keys, texts);
  // That table has three keys, and index 2 pairs status/last with Last.
  ASSERT_EQ(keys.size(), 3);
  EXPECT_STREQ(keys[2], "status/last");
  EXPECT_STREQ(texts[2], "Last");
}

TEST_F(LocTableTest, ExtraTextsFillKeysTheTableLacks)
{
  ASSERT_TRUE(load_text("key;English\nloaded;from table\n", nullptr));
  // A key the table already has keeps its table text, and its existing reference comes back.
  LocTextRef own = loc_add_extra_text("loaded", "ignored");
  EXPECT_EQ(own, loc_find_key_silent("loaded", false));
  LocTextRef extra = loc_add_extra_text("extra/key", "extra text");
  EXPECT_EQ(loc_find_key_silent("extra/key", false), extra);
  EXPECT_STREQ(loc_key_text(extra), "extra text");
  // A second extra text for the same key changes nothing and returns the first reference.
  EXPECT_EQ(loc_add_extra_text("extra/key", "second"), extra) << "the first extra text stays";

  DataBlock blk;
  blk.addStr("from/block", "block text");
  blk.addStr("loaded", "not taken");
  blk.addInt("number", 5);
  // Only string parameters of the block are taken, and only for keys the store lacks; the integer
  // is skipped.
  loc_add_extra_texts_from_block(blk);
  EXPECT_EQ(text_of("from/block"), "block text");
  EXPECT_EQ(text_of("loaded"), "from table");
  EXPECT_EQ(loc_find_key_silent("number", false), nullptr);

  const char *kept = loc_key_text(extra);
  // Clearing extras removes their keys while their text pointers stay readable.
  loc_clear_extra_texts();
  EXPECT_EQ(loc_find_key_silent("extra/key", false), nullptr);
  EXPECT_STREQ(kept, "extra text") << "handed-out extra texts stay valid until shutdown";
}
