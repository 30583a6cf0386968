// load_col_from_csv: one column of a table file into a name map of keys and an array of texts.
#include "prog/engine2/coreUtil/localization/csvParser.h"
#include "prog/engine2/coreUtil/localization/locFileRead.h"

#include "prog/engine2/ioSys/nameMap.h"

namespace
{
// Key id n pairs with text n. A repeated key keeps its id and takes the later row's text.
class LoadColParserCB final : public ICsvParserCB
{
public:
  LoadColParserCB(const char *name, NameMap &k, Tab<char *> &t) : fileName(name), keys(k), texts(t) {}

  void reserveRows(int rows) override { texts.reserve(rows); }
  int keyCount(bool) override { return int(texts.size()); }
  char *allocKeyText(int, int len) override { return (char *)default_allocator->alloc(size_t(len)); }
  int findKey(const char *key, bool) override { return keys.getNameId(key); }
  void addKey(int, char *key, bool) override
  {
    keys.addNameId(key);
    default_allocator->free(key);
  }
  char *allocCellText(int, int len, int) override { return (char *)default_allocator->alloc(size_t(len)); }
  void setCellText(int key_id, char *text) override
  {
    if (key_id < int(texts.size()))
    {
      default_allocator->free(texts[key_id]);
      texts[key_id] = text;
    }
    else
      texts.push_back(text);
  }
  void reserveFullRows(int) override {}
  const char *tableName() override { return fileName; }

private:
  const char *fileName;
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
  LoadColParserCB cb(file_name, keys, texts);
  bool ok = parseCsvV2(buf, len, lang_column, cb, false);
  default_allocator->free(buf);
  return ok;
}
