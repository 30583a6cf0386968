// load_col_from_csv: one column of a table file into a name map of keys and an array of texts.
#include "prog/engine2/coreUtil/localization/csvParser.h"
#include "prog/engine2/coreUtil/localization/locFileRead.h"

#include "prog/engine2/ioSys/nameMap.h"
#include "prog/engine2/startup/fatalError.h"

namespace
{
// Every row is a new entry: text n pairs with key id n.
class LoadColParserCB final : public ICsvParserCB
{
public:
  LoadColParserCB(NameMap &k, Tab<char *> &t) : keys(k), texts(t) {}

  void reserveRows(int rows) override { texts.reserve(rows); }
  int keyCount(bool) override { return int(texts.size()); }
  char *allocKeyText(int, int len) override { return (char *)default_allocator->alloc(size_t(len)); }
  int findKey(const char *, bool) override { return -1; }
  void addKey(int, char *key, bool) override
  {
    if (keys.getNameId(key) >= 0)
      ORV_FATAL("Duplicate localization table entry '%s'", key);
    keys.addNameId(key);
    default_allocator->free(key);
  }
  char *allocCellText(int, int len, int) override { return (char *)default_allocator->alloc(size_t(len)); }
  void setCellText(int, char *text) override { texts.push_back(text); }
  void reserveFullRows(int) override {}

private:
  NameMap &keys;
  Tab<char *> &texts;
};
} // namespace

bool load_col_from_csv(const char *file_name, int lang_column, NameMap &keys, Tab<char *> &texts)
{
  char *buf;
  int len;
  if (!loc_read_whole_file(file_name, true, &buf, &len))
    return false;
  LoadColParserCB cb(keys, texts);
  bool ok = parseCsvV2(buf, len, lang_column, cb, false);
  default_allocator->free(buf);
  return ok;
}
