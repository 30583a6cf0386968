#pragma once
// NameMap: the linear name-to-id map. Names live in one array; a name's id is its slot. A freed slot
// keeps its position (so the other ids never change) and may be reused by a later name. When the last
// name goes the whole map is emptied.
//
// The linear stream form (save/load):
//   u32 slot count N, N x u16 lengths (0 for a free slot), the names' bytes without terminators,
//   zero padding so that lengths + names + padding is a multiple of 4.
// The numbers are little-endian with the native-order flag set, byte-swapped without it.
#include <cstdint>

#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/memory/memAlloc.h"

class IGenSave;
class IGenLoad;

class NameMap
{
public:
  // Longest name the linear form can carry back (the loader refuses longer ones).
  static constexpr int MAX_NAME_LEN = 32766;
  // Most slots the linear form can carry back.
  static constexpr uint32_t MAX_SLOTS = 65535;

  // The slot array comes from the given allocator; the names from string_allocator.
  explicit NameMap(IMemAlloc *allocator = default_allocator);
  ~NameMap();
  NameMap(const NameMap &) = delete;
  NameMap &operator=(const NameMap &) = delete;

  // Frees every name and the array.
  void clear();
  // Clears, then copies the other's slots (free slots stay free) and its live count.
  void copyFrom(const NameMap &other);

  // Null for an id out of range and for a free slot.
  const char *getName(int id) const;
  // First slot whose name is equal byte for byte; -1 for a null name or none.
  int getNameId(const char *name) const;
  // The existing id, or the id of a newly added copy; -1 for a null name.
  int addNameId(const char *name);
  // Frees the slot's name; returns the id, or -1 when the id is no slot or the slot is free.
  int delNameId(int id);
  // delNameId of the id getNameId finds; -1 when none.
  int delName(const char *name);

  // The same, comparing with str_icmp.
  int getNameIdIgnoreCase(const char *name) const;
  int addNameIdIgnoreCase(const char *name);
  int delNameIgnoreCase(const char *name);

  // Slot count (ids run 0..nameCount()-1, free slots included).
  int nameCount() const { return int(names.size()); }
  // Number of slots that hold a name.
  int liveCount() const { return liveNames; }

  // Writes the linear form. Names must be at most MAX_NAME_LEN bytes long.
  void save(IGenSave &cb, bool native) const;
  // Replaces the map by the linear form read. False (map left empty) for a count or a length that
  // the form cannot hold or that is larger than what the stream has left; a truncated stream throws
  // IGenLoad::LoadException (the map is then left empty as well).
  bool load(IGenLoad &cb, bool native);

protected:
  int findSlot(const char *name, bool ignore_case) const;
  int addName(const char *name, bool ignore_case);

  Tab<char *> names;
  int32_t liveNames = 0;
};
