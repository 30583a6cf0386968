#pragma once

// Base class of the engine's reference-counted objects that report their class by
// name and identifier (the BLK store's shared name maps derive from it).
//
// Objects live on the system heap through the engine's allocation operators; the
// deleting destructor hands the memory back with mem_free_counted. The reference
// count is managed by the derived classes, with the atomic addRef/delRef below.

#include <stddef.h>

class DObject
{
public:
  // Class identifier of DObject itself.
  static constexpr int CLASS_ID = 1;

  DObject() = default;
  DObject(const DObject &) = delete;
  DObject &operator=(const DObject &) = delete;

  virtual ~DObject() {}

  // A hook that does nothing here; derived classes may give it work.
  virtual void beforeDestroy() {}
  // True when the identifier is DObject's own (CLASS_ID).
  virtual bool isClass(int class_id) const { return class_id == CLASS_ID; }
  virtual const char *className() const { return "DObject"; }
  // A spare per-class value; 0 here.
  virtual int getClassData() const { return 0; }

  int getRefCount() const { return __atomic_load_n(&refCount, __ATOMIC_ACQUIRE); }
  // Takes a reference; returns the new count.
  int addRef() { return __atomic_add_fetch(&refCount, 1, __ATOMIC_ACQ_REL); }
  // Drops a reference; the one that brings the count to 0 deletes the object.
  // Returns the new count.
  int delRef()
  {
    int rc = __atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL);
    if (rc == 0)
      delete this;
    return rc;
  }

  // Memory comes from the engine's allocation operators and goes back through
  // mem_free_counted.
  static void *operator new(size_t sz);
  static void *operator new(size_t, void *where) noexcept { return where; }
  static void operator delete(void *p);

protected:
  int refCount = 0;
};

// Registry of live objects, for finding objects that were never released. Objects
// enter and leave it only through these calls (nothing registers itself).
void dobject_register_live(DObject *obj);
// Clears the object's entry; an unregistered object is ignored.
void dobject_unregister_live(DObject *obj);

// Logs (at debug level) the registered objects that are still alive: a count line
// "\n%d lost object%s!" and one line "%5d/%d: %s %p rc=%d" per object. Logs nothing
// when there are none.
void dump_lost_objects();
