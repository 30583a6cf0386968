#pragma once
// The localization table's storage and the store's lock, for the store's own files (the table
// store, language selection and the settings loaders).
#include "prog/engine2/coreUtil/localization/locNameMap.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "prog/engine2/coreUtil/tab.h"

#include <atomic>

// Text slots of the key ids. Slots live in fixed chunks that never move, so a reference to a slot
// stays valid while the table grows; a slot is read and written atomically.
struct LocTextSlots
{
  static constexpr int CHUNK = 1024;
  typedef std::atomic<const char *> Slot;

  Tab<Slot *> chunks;
  int count = 0;

  LocTextSlots() = default;
  ~LocTextSlots();
  LocTextSlots(const LocTextSlots &) = delete;
  LocTextSlots &operator=(const LocTextSlots &) = delete;

  Slot *slot(int id) const { return &chunks[id / CHUNK][id % CHUNK]; }
  // Grows to n slots; new slots are empty.
  void grow(int n);
};

struct LocalizationTable
{
  LocTextSlots texts;                     // text of each key id for the current language
  LocNameMap keys;                        // key -> key id
  std::atomic<LocPluralRule> pluralRule{}; // the current plural rule, or none
  LocNameMap lowerKeys;                   // lower-cased key -> lower-case id
  Tab<int> lowerKeyIds;                   // lower-case id -> the first key id of that form
  Tab<const char *> fullCells;            // full table: key k, language g at k * languages + g
  LocNameMap fullKeys;                    // key -> key id of the full table
  LocNameMap languages;                   // language name -> language id
  Tab<LocPluralRule> pluralRules;         // plural rule per language id

  LocalizationTable();
};

// The store's lock. Exclusive holds nest on one thread; a shared hold taken on a thread that holds
// it exclusively is a no-op.
class LocWriteLock
{
public:
  LocWriteLock();
  ~LocWriteLock();
  LocWriteLock(const LocWriteLock &) = delete;
  LocWriteLock &operator=(const LocWriteLock &) = delete;
};
class LocReadLock
{
public:
  LocReadLock();
  ~LocReadLock();
  LocReadLock(const LocReadLock &) = delete;
  LocReadLock &operator=(const LocReadLock &) = delete;

private:
  bool taken;
};

// The table, or null (read with the lock held).
LocalizationTable *loc_table_locked();
// The table, created when missing; the caller holds LocWriteLock.
LocalizationTable *loc_table_create_locked();
