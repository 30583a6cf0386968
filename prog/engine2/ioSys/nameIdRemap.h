#pragma once
// NameIdRemap: filled by the hashed name-map readers when the stored map had another bucket count
// than the map it is read into. It holds one list per stored bucket; entry k of list b is the map's id
// of the k-th stored name of stored bucket b. An empty table means stored ids are the map's ids.
// The lists come from temp_allocator.
#include <cstdint>

class NameIdRemap
{
public:
  struct List
  {
    int32_t *data;
    int64_t count;
    int64_t capacity;
  };

  NameIdRemap() = default;
  ~NameIdRemap() { clear(); }
  NameIdRemap(const NameIdRemap &) = delete;
  NameIdRemap &operator=(const NameIdRemap &) = delete;

  // Frees every list; the table is empty again.
  void clear();
  // Makes the table hold n lists: new lists are empty, lists beyond n are freed.
  void setListCount(int n);
  // Appends an id to a list (growing it by half, from 16 entries).
  void append(int list, int32_t id);
  // Sizes a list to n entries (new entries are -1).
  void resizeList(int list, int64_t n);

  bool empty() const { return listCount == 0; }
  int lists() const { return listCount; }
  const List &list(int i) const { return listData[i]; }
  List &list(int i) { return listData[i]; }

private:
  List *listData = nullptr;
  int listCount = 0;
};

// The map's id of a stored id (not negative): list = stored id % list count, position = stored id /
// list count; -1 when the position is not in that list (or the table is empty).
int name_id_remap_get(const NameIdRemap &remap, int stored_id);
