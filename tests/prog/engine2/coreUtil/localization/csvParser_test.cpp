/*
 * Checks the CSV localization readers through a recording ICsvParserCB. find_csv_language_column
 * picks a header column, parseCsvV2 decodes one text column per row, parseCsvV2Full decodes
 * several columns at once, and load_col_from_csv reads a file into a NameMap and a Tab of texts.
 * RecordingCB appends keys in addKey order and stores each decoded text under (key, column). The
 * tests then compare those texts and the lines LocLogLines captured, including their level.
 * Expected results cover quoting, escapes, line ends, short rows, repeated keys, key length limits
 * and truncated data.
 */
#include "prog/engine2/coreUtil/localization/csvParser.h"

#include "locTestSupport.h"

#include "prog/engine2/ioSys/nameMap.h"
#include "prog/engine2/memory/memAlloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
// A consumer that keeps keys in insertion order and one text per (key, column).
class RecordingCB final : public ICsvParserCB
{
public:
  // Frees every key buffer handed over through addKey, using the same allocator as allocKeyText.
  ~RecordingCB()
  {
    for (char *k : keyTexts)
      default_allocator->free(k);
  }
  // The tests expect the parsers to reach this callback never, so any call fails the running test.
  void reserveRows(int) override { ADD_FAILURE() << "reserveRows is never called by the parsers"; }
  int keyCount(bool) override { return int(keys.size()); }
  char *allocKeyText(int id, int len) override
  {
    // Key text is expected to be requested only for keys that findKey did not know, which carry a
    // negative id.
    EXPECT_LT(id, 0);
    return (char *)default_allocator->alloc(size_t(len));
  }
  // Records the full flag so a test can tell which reader asked. The index returned is the
  // insertion position, which setCellText later maps back to a key via keys.at.
  int findKey(const char *key, bool full) override
  {
    lastFull = full;
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key)
        return int(i);
    return -1;
  }
  // The id argument is ignored: appending keeps each key's index equal to what findKey returns for
  // it afterwards.
  void addKey(int, char *key, bool) override
  {
    keys.push_back(key);
    keyTexts.push_back(key);
  }
  char *allocCellText(int id, int len, int column) override
  {
    // Id and column are kept for setCellText. The 0x7f filler lets setCellText see whether the
    // parser wrote the final zero itself.
    pendingId = id;
    pendingColumn = column;
    pending.assign(size_t(len), '\x7f');
    return pending.data();
  }
  // Rejects any text not written into the buffer just handed out. Assigning into the map means a
  // repeated key overwrites its earlier text.
  void setCellText(int id, char *text) override
  {
    EXPECT_EQ(id, pendingId);
    EXPECT_EQ(text, pending.data());
    EXPECT_EQ(pending.back(), '\0') << "the decoded text fills the buffer exactly";
    cells[{keys.at(size_t(id)), pendingColumn}] = std::string(text);
  }
  // Records the row count given by the several-language reader; for three data rows after a
  // skipped header it is 3.
  void reserveFullRows(int rows) override { fullRows = rows; }

  // The single-language text of a key ("<none>" when it has none).
  std::string text(const std::string &key, int column = -1) const
  {
    // The single-language reader stores its text under column -1, hence that default.
    auto it = cells.find({key, column});
    return it == cells.end() ? "<none>" : it->second;
  }

  std::vector<std::string> keys;
  std::vector<char *> keyTexts;
  std::map<std::pair<std::string, int>, std::string> cells;
  std::string pending;
  // pendingColumn starts at -2 so it differs from the -1 used for single-language texts.
  int pendingId = -1, pendingColumn = -2, fullRows = -1;
  bool lastFull = false;
};

// The skip flag defaults to true, so the first row is taken as a header and not stored.
bool parse(const std::string &data, int column, RecordingCB &cb, bool skip = true)
{
  return parseCsvV2(data.data(), int(data.size()), column, cb, skip);
}
} // namespace

TEST(CsvLanguageColumn, FindsTheColumnByPrefixOrAfterTheAngleBracket)
{
  struct Case
  {
    const char *data, *language;
    int column;
  };
  // A header field matches when it starts with the language name ("English (US)" for "English",
  // "English" for "Eng") or when the text after '<' does. The first match wins, and columns count
  // from 0 after the key field. The first row must end with a terminator and hold a language
  // field. A leading byte-order mark is skipped, and a quoted header field may contain ';' or a
  // line break.
  const Case cases[] = {
    {"key;English;Russian\nhello;Hi;Privet\n", "Russian", 1},
    {"key;English;Russian\n", "English", 0},
    {"key;English;<Russian>\n", "Russian", 1},
    {"key;English (US);Old<English>\n", "English", 0},
    {"key;Deutsch;Old<English>\n", "English", 1},
    {"key;English\n", "Eng", 0},
    {"\xEF\xBB\xBFkey;English;German\r\n", "German", 1},
    {"key;\"Ger;man\";German\n", "German", 1},
    {"key;\"Ger\nman\";German\nrow;a;b\n", "German", 1},
    {"key;English;Russian\n", "French", -1},
    {"key;English;Russian", "Russian", -1}, // no terminator
    {"\nkey;English\n", "English", -1},     // empty first row
    {"key\n", "English", -1},               // no language field
    {"", "English", -1},
    {"\xEF\xBB", "English", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(find_csv_language_column(c.data, int(strlen(c.data)), c.language), c.column) << c.data << " / " << c.language;
  // Null data gives -1 whatever length is passed.
  EXPECT_EQ(find_csv_language_column(nullptr, 10, "English"), -1);

  // A header field longer than the field buffer is compared by its first 255 bytes.
  std::string hdr = "key;" + std::string(300, 'x') + ";English\n";
  // The oversized field is still consumed whole, so the next field is found at column 1.
  EXPECT_EQ(find_csv_language_column(hdr.data(), int(hdr.size()), "English"), 1);
  EXPECT_EQ(find_csv_language_column(hdr.data(), int(hdr.size()), std::string(255, 'x').c_str()), 0);
}

TEST(CsvParser, DecodesQuotesAndEscapes)
{
  struct Case
  {
    const char *field, *text;
  };
  // A doubled quote inside quotes gives one quote. \t, \n and \r escapes decode in quoted and
  // unquoted fields, while other backslashes, including a trailing one, stay as written.
  const Case cases[] = {
    {"\"a;b\"\"c\"", "a;b\"c"},
    {"a\\tb", "a\tb"},
    {"a\\qb", "a\\qb"},
    {"a\\nb\\rc", "a\nb\rc"},
    {"\"line\\none\"", "line\none"},
    {"\"two\r\nlines\"", "two\r\nlines"},
    {"\"\"", ""},
    {"\"\"\"\"", "\""},
    {"\"end\\\"tail", "end\\"}, // a backslash does not protect the closing quote
    {"C:\\Games\\Velkrin", "C:\\Games\\Velkrin"},
    {"trailing\\", "trailing\\"},
  };
  for (const Case &c : cases)
  {
    RecordingCB cb;
    LocLogLines log;
    std::string data = std::string("key;English\nk;") + c.field + "\n";
    EXPECT_TRUE(parse(data, 0, cb)) << c.field;
    EXPECT_EQ(cb.text("k"), c.text) << c.field;
    EXPECT_TRUE(log.texts().empty()) << c.field;
  }
}

TEST(CsvParser, BytesAfterAClosingQuoteAreAFieldOfTheirOwn)
{
  RecordingCB cb;
  // "q" is column 0 and rest is column 1, so the x field lies beyond the header's columns.
  EXPECT_TRUE(parse("key;a;b\nk;\"q\"rest;x\n", 1, cb));
  EXPECT_EQ(cb.text("k"), "rest");
}

TEST(CsvParser, RowsAndColumns)
{
  RecordingCB cb;
  EXPECT_TRUE(parse("key;English;Russian\nhello;Hi;Privet\nbye;Bye;Poka;extra;fields\n", 1, cb));
  EXPECT_EQ(cb.keys, (std::vector<std::string>{"hello", "bye"}));
  EXPECT_EQ(cb.text("hello"), "Privet");
  EXPECT_EQ(cb.text("bye"), "Poka");
  // The single-language reader calls findKey with full set to false.
  EXPECT_FALSE(cb.lastFull);

  // Without skipping, the header row is an entry too.
  RecordingCB all;
  EXPECT_TRUE(parse("key;English\nhello;Hi\n", 0, all, false));
  EXPECT_EQ(all.text("key"), "English");
  EXPECT_EQ(all.text("hello"), "Hi");
}

TEST(CsvParser, ShortRowsEmptyKeysAndRepeatedKeys)
{
  LocLogLines log;
  RecordingCB cb;
  EXPECT_TRUE(parse("k;a;b;c\nshort\n\n;orphan;x;y\nrep;first;x;one\nrep;second;x;two\n", 2, cb));
  EXPECT_EQ(cb.text("short"), "");
  EXPECT_EQ(cb.text("rep"), "two");
  EXPECT_EQ(cb.keys, (std::vector<std::string>{"short", "rep"}));
  // The repeat is logged with its line (the store names no file here).
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Duplicate localization table entry 'rep' in , line 6: the later row is kept"}));

  // The same short row as the last bytes of the data, without terminator.
  RecordingCB end;
  // A truncated last row makes the call return false, yet earlier rows stay stored. The row number
  // counts data rows after the header (first=1, short=2), unlike the file line in the duplicate
  // message.
  EXPECT_FALSE(parse("k;a;b;c\nfirst;1;2;3\nshort", 2, end));
  EXPECT_EQ(end.text("first"), "3");
  EXPECT_EQ(log.texts().back(), "unexpected end in row 2 (short), ");

  // The several-language reader does the same; lines end with CR LF here.
  log.clear();
  RecordingCB full;
  const char data[] = "k;a;b;c\r\nrep;1;2;3\r\nother;x;y;z\r\nrep;4;5;6\r\n";
  const int columns[] = {2};
  EXPECT_TRUE(parseCsvV2Full(data, int(sizeof(data) - 1), columns, 1, full, true));
  EXPECT_EQ(full.text("rep", 0), "6");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Duplicate localization table entry 'rep' in , line 4: the later row is kept"}));
}

TEST(CsvParser, UnexpectedEndMessages)
{
  struct Case
  {
    const char *data;
    int column;
    const char *message;
  };
  // Row numbers count data rows after the header, and each failure is logged once at error level.
  const Case cases[] = {
    {"k;a;b\nkey", 0, "unexpected end in row 1 (key), "},
    {"k;a;b\nkey;", 0, "unexpected end in row 1 (key), "},
    {"k;a;b\nkey;x", 1, "unexpected end in row 1 (key), lang column 1, "},
    {"k;a;b;c\nok;1;2;3\nkey;x;y", 2, "unexpected end in row 2 (key), lang column 2, "},
  };
  for (const Case &c : cases)
  {
    LocLogLines log;
    RecordingCB cb;
    EXPECT_FALSE(parse(c.data, c.column, cb)) << c.data;
    ASSERT_EQ(log.texts().size(), 1u) << c.data;
    EXPECT_EQ(log.texts()[0], c.message);
    EXPECT_EQ(log.levelOf(0), LOGLEVEL_ERR);
  }
  // The last row without terminator but complete is fine.
  RecordingCB cb;
  // A complete last row without a terminator still succeeds.
  EXPECT_TRUE(parse("k;a\nkey;text", 0, cb));
  EXPECT_EQ(cb.text("key"), "text");
}

TEST(CsvParser, HeaderOnlyAndEmptyData)
{
  struct Case
  {
    const char *data;
    bool skip, result;
  };
  // With skip, a terminated header and no rows returns false, while the same header without a
  // terminator returns true. Empty data, or data holding only the byte-order mark, returns false
  // with skip and true without it.
  const Case cases[] = {
    {"key;English\n", true, false}, {"key;English", true, true}, {"", true, false},      {"", false, true},
    {"\xEF\xBB\xBF", true, false},  {"\xEF\xBB\xBF", false, true}, {"key;English\r\n", true, false},
  };
  for (const Case &c : cases)
  {
    RecordingCB cb;
    EXPECT_EQ(parse(c.data, 0, cb, c.skip), c.result) << '[' << c.data << "] skip " << c.skip;
    EXPECT_TRUE(cb.keys.empty());
  }
}

TEST(CsvParser, LineEndsGiveTheSameRows)
{
  // LF, CR LF and a lone CR each end a row. Inside a quoted field the terminator is kept in the
  // text as written.
  for (const char *eol : {"\n", "\r\n", "\r"})
  {
    std::string data = std::string("\xEF\xBB\xBFkey;English") + eol + "a;1" + eol + "b;\"two" + eol + "lines\"" + eol + "c;3";
    RecordingCB cb;
    EXPECT_TRUE(parse(data, 0, cb));
    EXPECT_EQ(cb.keys, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cb.text("a"), "1");
    EXPECT_EQ(cb.text("b"), std::string("two") + eol + "lines");
    EXPECT_EQ(cb.text("c"), "3");
  }
  // LF CR is two terminators with an empty row between them.
  RecordingCB cb;
  // The empty rows between LF and CR are skipped and add no key.
  EXPECT_TRUE(parse("key;English\n\ra;1\n\rb;2\n", 0, cb));
  EXPECT_EQ(cb.keys, (std::vector<std::string>{"a", "b"}));
}

TEST(CsvParser, QuoteInsideAnUnquotedFieldIsTextAndLaterRowsLoad)
{
  LocLogLines log;
  RecordingCB cb;
  // A quote inside an unquoted field is literal text and starts no quoted section, so the
  // following rows parse normally.
  EXPECT_TRUE(parse("key;English\nk1;it\"s here\nk2;second\nk3;\"quoted; third\"\nk4;fourth\n", 0, cb));
  EXPECT_EQ(cb.text("k1"), "it\"s here");
  EXPECT_EQ(cb.text("k2"), "second");
  EXPECT_EQ(cb.text("k3"), "quoted; third");
  EXPECT_EQ(cb.text("k4"), "fourth");
  // Also in the key and in fields before and after the text.
  EXPECT_TRUE(parse("key;a;b;c\nk\"5;x\"y;five;z\"z\nk6;x;six;z\n", 1, cb));
  EXPECT_EQ(cb.text("k\"5"), "five");
  EXPECT_EQ(cb.text("k6"), "six");
  EXPECT_TRUE(log.texts().empty());
}

TEST(CsvParser, UnpairedQuotesAreRowErrors)
{
  struct Case
  {
    const char *data;
    int column;
    const char *message, *bad_text;
  };
  // An unpaired quote fails the call. Rows before the bad row stay, and neither the bad row's key
  // nor later rows are stored. The bad row keeps a text only when its text field was decoded
  // before the open quote.
  const Case cases[] = {
    // In a field after the text field.
    {"k;a;b\nok;1;2\nbad;t;\"open\nnext;3;4\n", 0, "Non-paired quotation marks in row 2 (bad), ", "t"},
    // In the text field itself: the rest of the table is not swallowed into one text.
    {"k;a\nok;1\nbad;\"open\nnext;3\n", 0, "Non-paired quotation marks in row 2 (bad), ", "<none>"},
    // In a skipped field before the text.
    {"k;a;b\nok;1;2\nbad;\"open;x\nnext;3;4\n", 1, "Non-paired quotation marks in row 2 (bad), ", "<none>"},
  };
  for (const Case &c : cases)
  {
    LocLogLines log;
    RecordingCB cb;
    EXPECT_FALSE(parse(c.data, c.column, cb)) << c.data;
    EXPECT_EQ(log.texts(), (std::vector<std::string>{c.message})) << c.data;
    EXPECT_NE(cb.text("ok"), "<none>");
    EXPECT_EQ(cb.text("next"), "<none>");
    EXPECT_EQ(cb.text("bad"), c.bad_text);
  }
}

TEST(CsvParser, KeyLengthLimitSkipsTheRowWithALogLine)
{
  LocLogLines log;
  RecordingCB cb;
  const std::string k255(255, 'a'), k256(256, 'b'), k5000(5000, 'c');
  // Key lengths 255, 256 and 5000 are tested. The 5000-byte key's quoted text spans a line break,
  // and the row after it must still load.
  std::string data = "key;English\n" + k255 + ";ok\n" + k256 + ";too long\n" + k5000 + ";\"far; too\nlong\"\nafter;loaded\n";
  EXPECT_TRUE(parse(data, 0, cb));
  EXPECT_EQ(cb.text(k255), "ok");
  EXPECT_EQ(cb.text(k256), "<none>");
  EXPECT_EQ(cb.text("after"), "loaded");
  // The two keys are k255 and "after".
  EXPECT_EQ(cb.keys.size(), 2u);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Too long key in CSV, len = 256, key = " + k256,
                           "key longer than 4096 bytes in CSV"}));
  EXPECT_EQ(log.levelOf(0), LOGLEVEL_ERR);
  // Escapes count in decoded bytes: 254 letters and one \n escape make 255.
  RecordingCB esc;
  // The raw key is 256 bytes, but the \n escape decodes to one byte, so the key is 255.
  std::string k = std::string(254, 'e') + "\\n";
  EXPECT_TRUE(parse("key;English\n" + k + ";fits\n", 0, esc));
  EXPECT_EQ(esc.text(std::string(254, 'e') + "\n"), "fits");
}

TEST(CsvParserFull, ReadsSeveralLanguagesAtOnce)
{
  RecordingCB cb;
  std::string data = "\xEF\xBB\xBFkey;English;Russian;German\na;A-en;A-ru;A-de\nb;\"B;en\";B-ru\nc;C-en;C-ru;C-de";
  const int columns[] = {2, -1, 0};
  // Language index 0 reads header column 2 (German), index 1 reads nothing and index 2 reads
  // column 0 (English). Row b has only two data fields, so its German text exists but is empty.
  EXPECT_TRUE(parseCsvV2Full(data.data(), int(data.size()), columns, 3, cb, true));
  EXPECT_TRUE(cb.lastFull);
  EXPECT_EQ(cb.fullRows, 3);
  EXPECT_EQ(cb.text("a", 0), "A-de");
  EXPECT_EQ(cb.text("a", 2), "A-en");
  EXPECT_EQ(cb.text("a", 1), "<none>");
  EXPECT_EQ(cb.text("b", 0), "");
  EXPECT_EQ(cb.text("b", 2), "B;en");
  // The last row is read also without terminator.
  EXPECT_EQ(cb.text("c", 0), "C-de");

  // Two languages naming one column: the later language gets it.
  RecordingCB shared;
  const int same[] = {0, 0};
  // With both indices naming column 0, only index 1 receives a text.
  EXPECT_TRUE(parseCsvV2Full(data.data(), int(data.size()), same, 2, shared, true));
  EXPECT_EQ(shared.text("a", 1), "A-en");
  EXPECT_EQ(shared.text("a", 0), "<none>");
}

TEST(CsvParserFull, NoWantedColumnIsAnError)
{
  LocLogLines log;
  RecordingCB cb;
  const int none[] = {-1, -1};
  // A list of only -1 columns and a count of zero both fail, each with its own log line, and no
  // key is added.
  EXPECT_FALSE(parseCsvV2Full("k;a\nx;1\n", 8, none, 2, cb, true));
  EXPECT_FALSE(parseCsvV2Full("k;a\nx;1\n", 8, none, 0, cb, true));
  EXPECT_EQ(log.count("parseCsvV2Full found no required translations"), 2u);
  EXPECT_TRUE(cb.keys.empty());
}

TEST(CsvColumnLoad, LoadsOneColumnWithTheHeaderRow)
{
  NameMap keys;
  Tab<char *> texts;
  // The header row is kept as entry 0, and texts are indexed by NameMap id. The caller frees each
  // text with default_allocator.
  ASSERT_TRUE(load_col_from_csv(loc_fixture("launcher_menu.csv").c_str(), 1, keys, texts));
  ASSERT_EQ(keys.nameCount(), int(texts.size()));
  EXPECT_STREQ(keys.getName(0), "Key");
  EXPECT_STREQ(texts[0], "Russian");
  int play = keys.getNameId("menu/play");
  ASSERT_GE(play, 0);
  EXPECT_STREQ(texts[play], "Играть");
  int multi = keys.getNameId("news/multiline");
  ASSERT_GE(multi, 0);
  EXPECT_STREQ(texts[multi], "Первая строка\r\nвторая строка");
  for (char *t : texts)
    default_allocator->free(t);
  EXPECT_FALSE(load_col_from_csv("no/such/table.csv", 0, keys, texts));
}

TEST(CsvColumnLoad, RepeatedKeyIsLoggedAndTheLaterRowWins)
{
  // A translation file that an update brought with a repeated row must not end the process.
  std::string path = ::testing::TempDir() + "loc_dup_" + std::to_string(getpid()) + ".csv";
  std::ofstream(path) << "key;English\na;1\nb;\"two\nlines\"\na;3\n";
  LocLogLines log;
  NameMap keys;
  Tab<char *> texts;
  EXPECT_TRUE(load_col_from_csv(path.c_str(), 0, keys, texts));
  ASSERT_EQ(keys.nameCount(), 3);
  ASSERT_EQ(int(texts.size()), 3);
  EXPECT_STREQ(texts[keys.getNameId("a")], "3");
  EXPECT_STREQ(texts[keys.getNameId("b")], "two\nlines");
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "Duplicate localization table entry 'a' in " + path + ", line 5: the later row is kept");
  // Here the repeat is logged as a warning, and the file path appears in the message.
  EXPECT_EQ(log.levelOf(0), LOGLEVEL_WARN);
  for (char *t : texts)
    default_allocator->free(t);
  remove(path.c_str());
}
