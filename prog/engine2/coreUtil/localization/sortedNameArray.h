#pragma once
// SortedNameArray: a growable array of {name, value} records kept sorted by name and searched by
// bisection. The array owns a copy of every name. Names compare byte by byte (strcmp), or through
// the engine's case-insensitive compare (str_icmp) when the array's case flag is set.
#include <cstdint>

class IMemAlloc;

struct SortedNameRecord
{
  char *name;
  // A 32-bit id, or a pointer-sized value where the owner of the array says so.
  intptr_t value;
};

struct SortedNameArray
{
  SortedNameRecord *records = nullptr;
  int count = 0;
  // Allocator of the records and of the name copies.
  IMemAlloc *mem = nullptr;
  int capacity = 0;
  bool ignoreCase = false;

  // Empties the array (without freeing: call clear first) and sets its allocator and case flag.
  void init(IMemAlloc *allocator, bool ignore_case);
  // Frees every name copy and the record array.
  void clear();
};

// The record of the name, or null; a null record array gives null.
const SortedNameRecord *sorted_name_find(const char *name, const SortedNameRecord *records, int count);
const SortedNameRecord *sorted_name_find_ci(const char *name, const SortedNameRecord *records, int count);
// The record of the name in the array, with the array's own compare.
SortedNameRecord *sorted_name_array_find(const SortedNameArray &array, const char *name);

// Insert a record (its name taken as it is, not copied) at its sorted place. The caller has looked
// the name up first: an equal name is never present.
void sorted_name_insert(SortedNameArray &array, const SortedNameRecord &record);
void sorted_name_insert_ci(SortedNameArray &array, const SortedNameRecord &record);

// The id of the name when present; else a copy of the name is inserted with the given id (the
// record count when the id is negative) and that id is answered.
int sorted_name_array_add(SortedNameArray &array, const char *name, int id);
