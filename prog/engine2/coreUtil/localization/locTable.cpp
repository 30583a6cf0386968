/*
 * Holds the single LocalizationTable behind a pthread read-write lock. A per-thread depth lets
 * write locks nest, and read locks are skipped while the same thread writes. The loaders read a
 * file, pick the language column from its header and parse it through LocTableParserCB, which
 * interns each text into table_texts and stores it in an atomic slot or a full-table cell. Lookups
 * return a LocTextRef: either a slot pointer or a tagged pointer to an extra text, which
 * loc_key_text tells apart. Missing keys are logged once per hash, fallback texts are interned
 * under a separate mutex, and shutdown_localization frees everything at exit.
 */
#include "prog/engine2/coreUtil/localization/locTable.h"

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/fmtArg.h"
#include "prog/engine2/coreUtil/localization/csvParser.h"
#include "prog/engine2/coreUtil/localization/locFileRead.h"
#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locTableData.h"
#include "prog/engine2/coreUtil/localization/locTextPool.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/memStreams.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
constexpr int MAP_BUCKETS = 1024;
// These low bits are or'ed into an extra text pointer, so loc_key_text can tell it from a slot
// pointer.
constexpr uintptr_t EXTRA_TAG = 3;

// The table and everything that lookups read: guarded by table_lock.
pthread_rwlock_t table_lock = PTHREAD_RWLOCK_INITIALIZER;
// Counts the nested LocWriteLocks of this thread. Only the outermost one locks, and read locks are
// skipped while it is non-zero, because the same thread must not lock a pthread rwlock again.
thread_local int write_depth = 0;
// Created under the write lock with a release store. loc_key_text reads it with acquire without
// taking the lock.
std::atomic<LocalizationTable *> loc_table{nullptr};
// Every text of the table (current and full), never moved or freed before shutdown.
LocTextPool table_texts;
// Extra texts: key copy -> pooled text; the pool outlives loc_clear_extra_texts.
SortedNameArray extra_texts{nullptr, 0, nullptr, 0, false};
LocTextPool extra_text_pool;
// Name of the last table file given to a by-name loader (null: none).
char *current_csv_name = nullptr;

// The missing-key record and the fallback texts: guarded by side_mutex.
std::mutex side_mutex;
// Sorted hashes of the keys already logged as missing. A second key with the same hash is never
// logged.
Tab<uint32_t> reported_missing;
SortedNameArray fallback_names{nullptr, 0, nullptr, 0, false};
Tab<const char *> fallback_texts;

// Writes one table: texts of the current language (full = false) or the full table.
class LocTableParserCB final : public ICsvParserCB
{
public:
  explicit LocTableParserCB(LocalizationTable &t) : table(t) {}

  void reserveRows(int) override {}
  int keyCount(bool full) override { return full ? table.fullKeys.nextId : table.keys.nextId; }
  // The key buffer is freed by addKey once the name map holds its own copy.
  char *allocKeyText(int, int len) override { return (char *)default_allocator->alloc(size_t(len)); }
  int findKey(const char *key, bool full) override { return loc_name_find(full ? table.fullKeys : table.keys, key); }
  void addKey(int, char *key, bool full) override
  {
    // The full table is grown to (id + 1) * language count null cells. For example, with 3
    // languages, key id 4 needs 15 cells.
    if (full)
    {
      int id = table.fullKeys.addName(key);
      int64_t need = int64_t(id + 1) * table.languages.nameCount();
      while (table.fullCells.size() < need)
        table.fullCells.push_back(nullptr);
    }
    else
    {
      int id = table.keys.addName(key);
      // The slots are grown so that the key id indexes a slot.
      if (table.texts.count < id + 1)
        table.texts.grow(id + 1);
      // The key is lowered in place for lowerKeys. Only the first key lowering to a name records
      // its id, so after "Ok" then "OK", a case-insensitive lookup finds "Ok".
      str_to_lower(key);
      int lower_id = table.lowerKeys.addName(key);
      if (lower_id == table.lowerKeyIds.size())
        table.lowerKeyIds.push_back(id);
    }
    default_allocator->free(key);
  }
  char *allocCellText(int, int len, int column) override
  {
    // setCellText gets no column, so the column is kept until then.
    cellColumn = column;
    scratch.resize(len);
    return scratch.data();
  }
  void setCellText(int key_id, char *text) override
  {
    // The scratch size counts the terminator, so the text length is one less. The release store
    // pairs with loc_key_text's acquire load.
    const char *t = table_texts.intern(text, size_t(scratch.size() - 1));
    if (cellColumn < 0)
      table.texts.slot(key_id)->store(t, std::memory_order_release);
    else
      table.fullCells[int64_t(key_id) * table.languages.nameCount() + cellColumn] = t;
  }
  void reserveFullRows(int rows) override { table.fullCells.reserve(int64_t(rows) * table.languages.nameCount()); }

private:
  LocalizationTable &table;
  Tab<char> scratch;
  int cellColumn = -1;
};

bool parse_into_table(const char *data, int len, int column, bool skip_header)
{
  // The caller already holds the write lock, so the table is created at most once.
  LocTableParserCB cb(*loc_table_create_locked());
  return parseCsvV2(data, len, column, cb, skip_header);
}

// The language's column, else the current language's, else 0.
int column_for_language(const char *data, int len, const char *language)
{
  // For example, if "Klingon" is absent and the current language "German" is column 2, the result
  // is 2.
  int col = find_csv_language_column(data, len, language);
  if (col < 0)
    col = find_csv_language_column(data, len, get_current_language());
  return col < 0 ? 0 : col;
}

void set_current_csv_name(const char *name)
{
  default_allocator->free(current_csv_name);
  current_csv_name = (name && *name) ? mem_strdup(name, default_allocator) : nullptr;
}

// 32-bit FNV-1 over the key's bytes taken as signed values.
uint32_t missing_key_hash(const char *key)
{
  // The bytes are sign-extended before the xor: byte 0xC3 becomes 0xFFFFFFC3.
  uint32_t h = 0x811c9dc5u;
  for (const char *p = key; *p; p++)
    h = (h * 16777619u) ^ uint32_t(int32_t(int8_t(*p)));
  return h;
}

LocTextRef table_lookup(const LocalizationTable &table, const char *key, bool ignore_case)
{
  int id;
  if (!ignore_case)
    id = loc_name_find(table.keys, key);
  else
  {
    // Keys of up to 255 bytes are lowered in the stack buffer; longer ones use a heap copy that is
    // freed below.
    char local[256];
    size_t len = strlen(key);
    char *lower = len < sizeof(local) ? local : (char *)default_allocator->alloc(len + 1);
    memcpy(lower, key, len + 1);
    str_to_lower(lower);
    int lower_id = loc_name_find(table.lowerKeys, lower);
    // A lower-case id maps to the id of the first key that lowered to it.
    id = lower_id >= 0 ? table.lowerKeyIds[lower_id] : -1;
    if (lower != local)
      default_allocator->free(lower);
  }
  if (id >= 0)
    return table.texts.slot(id);
  // Extra texts are reached only for keys absent from the table. A record with a zero value counts
  // as absent.
  if (const SortedNameRecord *r = sorted_name_array_find(extra_texts, key); r && r->value)
    return (LocTextRef)(uintptr_t(r->value) | EXTRA_TAG);
  return nullptr;
}

void free_extra_texts()
{
  // init after clear leaves the map usable for the next loc_add_extra_text.
  extra_texts.clear();
  extra_texts.init(default_allocator, false);
}

// The exit clean-up: what the store holds is freed when the program ends.
struct LocExitCleanup
{
  // A static object whose destructor frees the store when the program ends.
  ~LocExitCleanup() { shutdown_localization(); }
} loc_exit_cleanup;
} // namespace

// ---- storage and lock ---------------------------------------------------------------------

LocTextSlots::~LocTextSlots()
{
  for (Slot *c : chunks)
    default_allocator->free(c);
}

void LocTextSlots::grow(int n)
{
  // Slots come in fixed chunks that never move, so refs handed out stay valid as the table grows.
  // count only ever rises.
  while (int64_t(chunks.size()) * CHUNK < n)
  {
    Slot *c = (Slot *)default_allocator->alloc(sizeof(Slot) * CHUNK);
    for (int i = 0; i < CHUNK; i++)
      new (&c[i]) Slot(nullptr);
    chunks.push_back(c);
  }
  if (n > count)
    count = n;
}

LocalizationTable::LocalizationTable()
{
  keys.init(MAP_BUCKETS, default_allocator);
  lowerKeys.init(MAP_BUCKETS, default_allocator);
  fullKeys.init(MAP_BUCKETS, default_allocator);
  languages.init(MAP_BUCKETS, default_allocator);
}

LocWriteLock::LocWriteLock()
{
  // Only the outermost lock of a thread takes the rwlock.
  if (write_depth++ == 0)
    pthread_rwlock_wrlock(&table_lock);
}
LocWriteLock::~LocWriteLock()
{
  if (--write_depth == 0)
    pthread_rwlock_unlock(&table_lock);
}
// A thread that holds the write lock skips the read lock.
LocReadLock::LocReadLock() : taken(write_depth == 0)
{
  if (taken)
    pthread_rwlock_rdlock(&table_lock);
}
LocReadLock::~LocReadLock()
{
  if (taken)
    pthread_rwlock_unlock(&table_lock);
}

// A relaxed load is enough, because callers hold the lock.
LocalizationTable *loc_table_locked() { return loc_table.load(std::memory_order_relaxed); }

LocalizationTable *loc_table_create_locked()
{
  LocalizationTable *t = loc_table.load(std::memory_order_relaxed);
  if (!t)
  {
    t = new LocalizationTable();
    loc_table.store(t, std::memory_order_release);
  }
  return t;
}

const char *loc_current_csv_name_text() { return current_csv_name ? current_csv_name : ""; }

// ---- loaders ------------------------------------------------------------------------------

bool load_loc_table_from_stream(InPlaceMemLoadCB &stream, const char *language)
{
  LocWriteLock lock;
  loc_table_create_locked();
  if (!language)
    language = get_current_language();
  // The header row is only used to choose the column, so parsing skips it.
  return parse_into_table(stream.data(), stream.size(), column_for_language(stream.data(), stream.size(), language), true);
}

bool load_loc_table_file(const char *file_name, const char *language)
{
  LocWriteLock lock;
  loc_table_create_locked();
  if (!language)
    language = get_current_language();
  char *buf;
  int len;
  // The appended LF makes the last row end like any other.
  if (!loc_read_whole_file(file_name, true, &buf, &len))
    return false;
  // Recorded before parsing, so row errors name this file.
  set_current_csv_name(file_name);
  bool ok = parse_into_table(buf, len, column_for_language(buf, len, language), true);
  default_allocator->free(buf);
  return ok;
}

bool load_loc_table_file_column(const char *file_name, int lang_column)
{
  LocWriteLock lock;
  loc_table_create_locked();
  char *buf;
  int len;
  if (!loc_read_whole_file(file_name, true, &buf, &len))
    return false;
  // The header row is parsed as an ordinary row.
  bool ok = parse_into_table(buf, len, lang_column, false);
  default_allocator->free(buf);
  return ok;
}

bool load_loc_table_stream_column(InPlaceMemLoadCB &stream, int lang_column)
{
  LocWriteLock lock;
  loc_table_create_locked();
  return parse_into_table(stream.data(), stream.size(), lang_column, false);
}

bool loc_load_full_csv_file(LocalizationTable *table, const char *file_name)
{
  LocWriteLock lock;
  if (!table)
    return false;
  char *buf;
  int len;
  if (!loc_read_whole_file(file_name, false, &buf, &len))
    return false;
  set_current_csv_name(file_name);
  // The language ids were assigned by load_localization_settings; each id gets its column, or -1
  // when the file lacks that language.
  const int count = table->languages.nameCount();
  Tab<int> columns;
  for (int g = 0; g < count; g++)
    columns.push_back(find_csv_language_column(buf, len, table->languages.getName(g)));
  LocTableParserCB cb(*table);
  bool ok = parseCsvV2Full(buf, len, columns.data(), count, cb, true);
  default_allocator->free(buf);
  return ok;
}

// ---- lookups ------------------------------------------------------------------------------

LocTextRef loc_find_key_silent(const char *key, bool ignore_case)
{
  // A null or empty key returns before any locking.
  if (!key || !*key)
    return nullptr;
  LocReadLock lock;
  const LocalizationTable *t = loc_table_locked();
  return t ? table_lookup(*t, key, ignore_case) : nullptr;
}

LocTextRef loc_find_key(const char *key, bool ignore_case)
{
  if (!key || !*key)
    return nullptr;
  {
    LocReadLock lock;
    const LocalizationTable *t = loc_table_locked();
    if (!t)
      return nullptr;
    if (LocTextRef ref = table_lookup(*t, key, ignore_case))
      return ref;
  }
  // The hash is computed outside both locks. The sorted insert keeps the lower_bound search valid,
  // and the message is logged after the mutex is released.
  const uint32_t h = missing_key_hash(key);
  bool is_new;
  {
    std::lock_guard<std::mutex> g(side_mutex);
    uint32_t *at = std::lower_bound(reported_missing.begin(), reported_missing.end(), h);
    is_new = at == reported_missing.end() || *at != h;
    if (is_new)
      reported_missing.insert(at - reported_missing.begin(), 1, &h);
  }
  if (is_new)
  {
    const FmtArg args[] = {key};
    log_message(LOGLEVEL_DEBUG, "[LANG] error: no key '%s' in localization table", args, 1);
  }
  return nullptr;
}

const char *loc_key_text(LocTextRef ref)
{
  // Returns "" for a null ref and once shutdown has removed the table.
  if (!ref || !loc_table.load(std::memory_order_acquire))
    return "";
  // Any low bit set marks an extra text; masking restores the pooled pointer.
  if (uintptr_t(ref) & EXTRA_TAG)
    return (const char *)(uintptr_t(ref) & ~EXTRA_TAG);
  const char *t = static_cast<const LocTextSlots::Slot *>(ref)->load(std::memory_order_acquire);
  return t ? t : "";
}

const char *loc_intern_fallback_text(const char *text)
{
  if (!text)
    return nullptr;
  std::lock_guard<std::mutex> g(side_mutex);
  // The fallback map is set up on first use.
  if (!fallback_names.mem)
    fallback_names.init(default_allocator, false);
  int id = sorted_name_array_add(fallback_names, text, -1);
  // Only a new text gets an entry, which shares the record's copy. A repeated text answers the
  // pointer it got the first time.
  if (id == fallback_texts.size())
  {
    // The text entry shares the name record's copy.
    const SortedNameRecord *r = sorted_name_array_find(fallback_names, text);
    fallback_texts.push_back(r->name);
  }
  return fallback_texts[id];
}

void loc_get_keys_and_texts(Tab<const char *> &keys, Tab<const char *> &texts)
{
  keys.clear();
  texts.clear();
  LocWriteLock lock; // getName may rebuild the key map's id index
  LocalizationTable *t = loc_table_locked();
  if (!t)
    return;
  for (int i = 0; i < t->texts.count; i++)
  {
    keys.push_back(t->keys.getName(i));
    // A relaxed load suffices under the write lock.
    texts.push_back(t->texts.slot(i)->load(std::memory_order_relaxed));
  }
}

const char *loc_get_text_for_language(const char *key, const char *language)
{
  if (!key || !*key || !language || !*language)
    return nullptr;
  LocReadLock lock;
  const LocalizationTable *t = loc_table_locked();
  if (!t)
    return nullptr;
  int g = loc_name_find(t->languages, language);
  int k = loc_name_find(t->fullKeys, key);
  if (g < 0 || k < 0)
    return nullptr;
  // The bounds check covers keys whose cells were never grown. For example, key 4, language 1 of 3
  // gives cell 13.
  int64_t cell = int64_t(k) * t->languages.nameCount() + g;
  return cell < t->fullCells.size() ? t->fullCells[cell] : nullptr;
}

LocPluralRule loc_table_plural_rule()
{
  LocReadLock lock;
  const LocalizationTable *t = loc_table_locked();
  return t ? t->pluralRule.load(std::memory_order_relaxed) : nullptr;
}

// ---- extra texts ------------------------------------------------------------------------

static LocTextRef add_extra_text_locked(LocalizationTable &t, const char *key, const char *text)
{
  // A key already in the table keeps its table slot, and the given text is ignored.
  int id = loc_name_find(t.keys, key);
  if (id >= 0)
    return t.texts.slot(id);
  if (!extra_texts.mem)
    extra_texts.init(default_allocator, false);
  // An extra key added before keeps its first text.
  if (const SortedNameRecord *r = sorted_name_array_find(extra_texts, key))
    return (LocTextRef)(uintptr_t(r->value) | EXTRA_TAG);
  const char *pooled = extra_text_pool.intern(text);
  // The key is copied into the map; the value holds the pooled text pointer.
  sorted_name_insert(extra_texts, SortedNameRecord{mem_strdup(key, extra_texts.mem), intptr_t(pooled)});
  return (LocTextRef)(uintptr_t(pooled) | EXTRA_TAG);
}

LocTextRef loc_add_extra_text(const char *key, const char *text)
{
  if (!key || !text)
    return nullptr;
  LocWriteLock lock;
  return add_extra_text_locked(*loc_table_create_locked(), key, text);
}

void loc_add_extra_texts_from_block(const DataBlock &block)
{
  LocWriteLock lock;
  LocalizationTable &t = *loc_table_create_locked();
  for (int i = 0; i < block.paramCount(); i++)
  {
    if (block.getParamType(i) != TYPE_STRING)
      continue;
    const char *name = block.getName(block.getParamNameId(i));
    // Params that name table keys are skipped.
    if (name && loc_name_find(t.keys, name) < 0)
      add_extra_text_locked(t, name, block.getStrByIndex(i));
  }
}

void loc_clear_extra_texts()
{
  LocWriteLock lock;
  free_extra_texts();
}

// ---- shutdown -----------------------------------------------------------------------------

void shutdown_localization()
{
  LocWriteLock lock;
  // Exchanging in null makes loc_key_text answer "" from now on.
  delete loc_table.exchange(nullptr);
  table_texts.clear();
  free_extra_texts();
  extra_text_pool.clear();
  set_current_csv_name(nullptr);
  // side_mutex is taken while the write lock is held, so the write lock always comes first in that
  // order.
  std::lock_guard<std::mutex> g(side_mutex);
  fallback_texts.release();
  fallback_names.clear();
  reported_missing.release();
}
