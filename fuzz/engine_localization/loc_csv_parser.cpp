// Localization tables in CSV form: the language-column search, the single- and multi-column
// parsers with a consumer that checks every buffer it hands out is filled exactly, and the table
// store's loader with lookups of every key read. Every parse ends, whatever the bytes.
#include "prog/engine2/coreUtil/localization/csvParser.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/memory/memAlloc.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class CheckingCB final : public ICsvParserCB
{
public:
  ~CheckingCB()
  {
    for (char *k : keys)
      default_allocator->free(k);
  }
  void reserveRows(int) override { abort(); }
  int keyCount(bool) override { return int(keys.size()); }
  char *allocKeyText(int, int len) override
  {
    if (len < 1 || len > CSV_MAX_KEY_LEN + 1)
      abort();
    return (char *)default_allocator->alloc(size_t(len));
  }
  int findKey(const char *key, bool) override
  {
    for (size_t i = 0; i < keys.size(); i++)
      if (strcmp(keys[i], key) == 0)
        return int(i);
    return -1;
  }
  void addKey(int, char *key, bool) override { keys.push_back(key); }
  char *allocCellText(int id, int len, int) override
  {
    if (id < 0 || id >= int(keys.size()) || len < 1)
      abort();
    cell.assign(size_t(len), '\x01');
    return cell.data();
  }
  void setCellText(int, char *text) override
  {
    if (text != cell.data() || cell.back() != 0)
      abort();
  }
  void reserveFullRows(int rows) override
  {
    if (rows < 0)
      abort();
  }

  std::vector<char *> keys;
  std::string cell;
};

int quiet(int, const char *, const FmtArg *, int, const char *, int) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = (log_set_filter_hook(quiet), true);
  (void)init;
  if (size < 1 || size > (1 << 20))
    return 0;
  const int column = data[0] & 3;
  const bool skip = data[0] & 4;
  const char *text = (const char *)data + 1;
  const int len = int(size - 1);

  find_csv_language_column(text, len, "English");
  find_csv_language_column(text, len, "");
  {
    CheckingCB cb;
    parseCsvV2(text, len, column, cb, skip);
  }
  {
    CheckingCB cb;
    const int columns[] = {column, 1, -1};
    parseCsvV2Full(text, len, columns, 3, cb, skip);
  }
  {
    // The bytes live in a heap copy of their exact size, so a read past the end shows.
    std::vector<char> copy(text, text + len);
    InPlaceMemLoadCB stream(copy.data(), len);
    load_loc_table_from_stream(stream, "English");
    Tab<const char *> keys, texts;
    loc_get_keys_and_texts(keys, texts);
    for (int64_t i = 0; i < keys.size(); i++)
    {
      if (!keys[i] || strlen(keys[i]) > size_t(CSV_MAX_KEY_LEN))
        abort();
      LocTextRef ref = loc_find_key_silent(keys[i], false);
      if (!ref || loc_find_key_silent(keys[i], true) == nullptr)
        abort();
      (void)strlen(loc_key_text(ref));
    }
    shutdown_localization();
  }
  return 0;
}
