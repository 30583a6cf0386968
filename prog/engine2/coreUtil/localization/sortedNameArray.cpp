/*
 * Keeps arrays of owned name copies sorted for bisection lookup. find_sorted and insert_position
 * share one compare policy, byte-wise or case-insensitive, chosen by template; insert_sorted
 * places a record at its position, growing the array through its own allocator.
 * sorted_name_array_add looks a name up first and inserts a copy only when absent, so each name
 * appears once; the array's case flag picks the policy for both lookup and insert.
 */
#include "prog/engine2/coreUtil/localization/sortedNameArray.h"

#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/memory/memAlloc.h"

#include <cstring>

namespace
{
struct ExactCmp
{
  static int cmp(const char *a, const char *b) { return strcmp(a, b); }
};
struct IgnoreCaseCmp
{
  static int cmp(const char *a, const char *b) { return str_icmp(a, b); }
};

// Checks both ends before bisecting, so a name outside the array's range is rejected after at most
// two compares.
template <typename C>
const SortedNameRecord *find_sorted(const char *name, const SortedNameRecord *records, int count)
{
  if (!records || !name || count <= 0)
    return nullptr;
  // Short arrays: a plain walk is cheaper than bisection.
  if (count <= 4)
  {
    for (int i = 0; i < count; i++)
      if (C::cmp(name, records[i].name) == 0)
        return &records[i];
    return nullptr;
  }
  int c = C::cmp(name, records[0].name);
  if (c == 0)
    return &records[0];
  if (c < 0)
    return nullptr;
  c = C::cmp(name, records[count - 1].name);
  if (c == 0)
    return &records[count - 1];
  if (c > 0)
    return nullptr;
  // From here records[lo] < name < records[hi]; the loop halves that gap and stops when the two
  // are adjacent, with no match between them.
  int lo = 0, hi = count - 1;
  for (;;)
  {
    int mid = (lo + hi) / 2;
    if (mid == lo)
      return C::cmp(name, records[lo].name) == 0 ? &records[lo] : nullptr;
    c = C::cmp(name, records[mid].name);
    if (c == 0)
      return &records[mid];
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
}

// Index where name belongs: for {a, c, e} and d, lo 0, hi 2, mid 1 (c) moves lo to 1, then mid
// equals lo and 2 is answered.
template <typename C>
int insert_position(const SortedNameArray &a, const char *name)
{
  if (a.count == 0 || C::cmp(name, a.records[0].name) <= 0)
    return 0;
  if (C::cmp(name, a.records[a.count - 1].name) >= 0)
    return a.count;
  int lo = 0, hi = a.count - 1;
  for (;;)
  {
    int mid = (lo + hi) / 2;
    if (mid == lo)
      return lo + 1;
    int c = C::cmp(name, a.records[mid].name);
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
}

template <typename C>
void insert_sorted(SortedNameArray &a, const SortedNameRecord &record)
{
  int at = insert_position<C>(a, record.name);
  if (a.count == a.capacity)
  {
    // Capacity goes from 0 to 8, then doubles: 8, 16, 32.
    int cap = a.capacity < 8 ? 8 : a.capacity * 2;
    a.records = (SortedNameRecord *)a.mem->realloc(a.records, size_t(cap) * sizeof(SortedNameRecord));
    a.capacity = cap;
  }
  // Shifts the records from at onward one place up to open the slot.
  memmove(a.records + at + 1, a.records + at, size_t(a.count - at) * sizeof(SortedNameRecord));
  a.records[at] = record;
  a.count++;
}
} // namespace

void SortedNameArray::init(IMemAlloc *allocator, bool ignore_case)
{
  records = nullptr;
  count = capacity = 0;
  mem = allocator ? allocator : default_allocator;
  ignoreCase = ignore_case;
}

void SortedNameArray::clear()
{
  if (!mem)
    return; // never initialised: holds nothing
  for (int i = 0; i < count; i++)
    mem->free(records[i].name);
  mem->free(records);
  records = nullptr;
  count = capacity = 0;
}

const SortedNameRecord *sorted_name_find(const char *name, const SortedNameRecord *records, int count)
{
  return find_sorted<ExactCmp>(name, records, count);
}

const SortedNameRecord *sorted_name_find_ci(const char *name, const SortedNameRecord *records, int count)
{
  return find_sorted<IgnoreCaseCmp>(name, records, count);
}

SortedNameRecord *sorted_name_array_find(const SortedNameArray &array, const char *name)
{
  return const_cast<SortedNameRecord *>(array.ignoreCase ? sorted_name_find_ci(name, array.records, array.count)
                                                         : sorted_name_find(name, array.records, array.count));
}

void sorted_name_insert(SortedNameArray &array, const SortedNameRecord &record) { insert_sorted<ExactCmp>(array, record); }

void sorted_name_insert_ci(SortedNameArray &array, const SortedNameRecord &record)
{
  insert_sorted<IgnoreCaseCmp>(array, record);
}

int sorted_name_array_add(SortedNameArray &array, const char *name, int id)
{
  // A present name keeps its stored id; the given id is ignored.
  if (const SortedNameRecord *r = sorted_name_array_find(array, name))
    return int(r->value);
  // A negative id becomes the record count before this insert, e.g. 2 for an array holding two
  // names.
  if (id < 0)
    id = array.count;
  SortedNameRecord rec{mem_strdup(name, array.mem), id};
  if (array.ignoreCase)
    sorted_name_insert_ci(array, rec);
  else
    sorted_name_insert(array, rec);
  return id;
}
