#pragma once
// Localization tables in "CSV" form: ';'-separated text, a header row naming the columns (the key
// column first, then one column per language), then one row per key. Rows end at LF, CR or CR LF;
// a field that starts with '"' is quoted (';', CR and LF are text inside it, "" is one quote);
// \n, \r and \t are escapes in every field. The parsers stream keys and texts to a consumer
// (ICsvParserCB) and own no storage. They keep no state between calls, so they may run on
// several threads at once for different consumers.
#include "prog/engine2/coreUtil/tab.h"

class NameMap;

class ICsvParserCB
{
public:
  virtual void reserveRows(int rows) = 0;
  // Number of keys held.
  virtual int keyCount(bool full) = 0;
  // A writable buffer of at least len bytes for a new key (key_id: the negative value of findKey).
  virtual char *allocKeyText(int key_id, int len) = 0;
  // The key's id (0 or more), or a negative value when absent.
  virtual int findKey(const char *key, bool full) = 0;
  // Takes ownership of key (from allocKeyText).
  virtual void addKey(int key_id, char *key, bool full) = 0;
  // A writable buffer of at least len bytes that becomes the cell's text, replacing any earlier
  // text of the cell; column -1 is the single-language text, else the language index.
  virtual char *allocCellText(int key_id, int len, int column) = 0;
  // Called once the buffer from allocCellText holds the text and its terminator.
  virtual void setCellText(int key_id, char *text) = 0;
  virtual void reserveFullRows(int rows) = 0;
  // The table file that the parser's messages name: the store's current file by default.
  virtual const char *tableName();

protected:
  ~ICsvParserCB() = default;
};

// Longest key in decoded bytes (a 256-byte key buffer with its terminator). Longer keys are
// logged and their rows skipped.
constexpr int CSV_MAX_KEY_LEN = 255;

// The language column (0 = second header field) whose header field begins with the language
// name, or whose text after its first '<' does; -1 when none.
int find_csv_language_column(const char *data, int len, const char *language);

// Reads one language column. With skip_first_row the header row is not read. False on a row
// error (logged; rows read before it stay with the consumer).
bool parseCsvV2(const char *data, int len, int lang_column, ICsvParserCB &cb, bool skip_first_row);

// Reads several language columns at once: columns[i] is the CSV language column of language
// index i (negative: none).
bool parseCsvV2Full(const char *data, int len, const int *columns, int lang_count, ICsvParserCB &cb,
  bool skip_first_row);

// Loads one column of a table file, the header row included, into a name map of keys and a
// parallel array of texts (text n belongs to key id n; the caller frees the texts with
// default_allocator). A repeated key is logged and its later row's text is kept.
bool load_col_from_csv(const char *file_name, int lang_column, NameMap &keys, Tab<char *> &texts);

// The table file name that row errors name: the store's current file ("" when none).
const char *loc_current_csv_name_text();
