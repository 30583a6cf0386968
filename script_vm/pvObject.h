// Script values: the tagged value record, its owning handle with reference counting,
// the object base classes and weak references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

struct PVAllocContext;
struct PVSharedState;
class PVVM;
class PVString;
class PVTable;
class PVArray;
class PVClosure;
class PVNativeClosure;
class PVOuter;
class PVFunctionProto;
class PVWeakRef;
class PVRefCounted;
class PVCollectable;
class PVDelegable;

constexpr uint32_t PVOBJECT_REF_COUNTED = 0x08000000u;
constexpr uint32_t PVOBJECT_NUMERIC = 0x04000000u;
constexpr uint32_t PVOBJECT_DELEGABLE = 0x02000000u;
constexpr uint32_t PVOBJECT_CANBEFALSE = 0x01000000u;

constexpr uint8_t PVOBJ_FLAG_IMMUTABLE = 0x01;

enum PVObjectType : uint32_t
{
  OT_NULL = 0x01000001u,
  OT_INTEGER = 0x05000002u,
  OT_FLOAT = 0x05000004u,
  OT_BOOL = 0x01000008u,
  OT_STRING = 0x08000010u,
  OT_TABLE = 0x0A000020u,
  OT_ARRAY = 0x08000040u,
  OT_USERDATA = 0x0A000080u,
  OT_CLOSURE = 0x08000100u,
  OT_NATIVECLOSURE = 0x08000200u,
  OT_GENERATOR = 0x08000400u,
  OT_USERPOINTER = 0x00000800u,
  OT_THREAD = 0x08001000u,
  OT_FUNCPROTO = 0x08002000u,
  OT_CLASS = 0x08004000u,
  OT_INSTANCE = 0x0A008000u,
  OT_WEAKREF = 0x08010000u,
  OT_OUTER = 0x08020000u,
};

// Type name from a bare tag (only the low 24 bits count); null for a tag outside the set.
const char *GetTypeName(uint32_t type);

// Stops the program: reached only through an abstract slot of the object base classes.
[[noreturn]] void pv_abstract_slot();

union PVObjectValue
{
  int64_t nInteger;
  uint64_t raw;
  float fFloat;
  bool bBool;
  void *pUserPointer;
  PVRefCounted *pRefCounted;
  PVCollectable *pCollectable;
  PVDelegable *pDelegable;
  PVString *pString;
  PVTable *pTable;
  PVArray *pArray;
  PVClosure *pClosure;
  PVNativeClosure *pNativeClosure;
  PVOuter *pOuter;
  PVFunctionProto *pFunctionProto;
  PVWeakRef *pWeakRef;
  PVVM *pThread;
};

// The raw value record (the host's handle has the same layout): type tag, flags, value.
struct PVObject
{
  PVObjectType _type;
  uint8_t _flags;
  PVObjectValue _unVal;
};

inline const char *GetTypeName(const PVObject &o) { return GetTypeName(o._type); }

// Raw equality: same tag and same 64-bit value; the flags byte is ignored.
inline bool pv_raw_equal(const PVObject &a, const PVObject &b) { return a._type == b._type && a._unVal.raw == b._unVal.raw; }

inline bool pv_is_refcounted(uint32_t t) { return (t & PVOBJECT_REF_COUNTED) != 0; }

// Float to integer, truncating toward zero, defined for every input: NaN gives 0, values
// beyond the integer range give the nearest end of the range.
inline int64_t pv_float_to_int(float f)
{
  if (f != f)
    return 0;
  if (f >= 9223372036854775808.0f)
    return INT64_MAX;
  if (f < -9223372036854775808.0f)
    return INT64_MIN;
  return int64_t(f);
}

class PVRefCounted
{
public:
  uint64_t _uiRef = 0;
  PVWeakRef *_weakref = nullptr;

  PVRefCounted() = default;
  PVRefCounted(const PVRefCounted &) = delete;
  PVRefCounted &operator=(const PVRefCounted &) = delete;
  // Turns an existing weak reference into a reference to null.
  virtual ~PVRefCounted();
  // Destroys the object and returns its block to its allocation context.
  virtual void Release() { pv_abstract_slot(); }

  // The object's one weak reference, created on first request from the given context.
  PVWeakRef *GetWeakRef(PVAllocContext *ctx, PVObjectType type, uint8_t flags);
};

// Releases an object whose count reached 0. Releases nest (a container frees what it
// holds); beyond a fixed depth further releases are queued and run iteratively, so freeing a
// long chain of objects cannot exhaust the C stack.
void pv_release_object(PVRefCounted *p);

inline void pv_add_ref(PVRefCounted *p) { ++p->_uiRef; }
inline void pv_drop_ref(PVRefCounted *p)
{
  if (--p->_uiRef == 0)
    pv_release_object(p);
}

// Owning value handle: copies add a reference, destruction and reassignment drop one.
struct PVObjectPtr : public PVObject
{
  PVObjectPtr()
  {
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
  }
  PVObjectPtr(const PVObjectPtr &o) : PVObjectPtr(static_cast<const PVObject &>(o)) {}
  PVObjectPtr(const PVObject &o)
  {
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    if (pv_is_refcounted(_type))
      pv_add_ref(_unVal.pRefCounted);
  }
  PVObjectPtr(PVObjectType t, PVRefCounted *p)
  {
    _type = t;
    _flags = 0;
    _unVal.raw = 0;
    _unVal.pRefCounted = p;
    pv_add_ref(p);
  }
  PVObjectPtr(PVString *p);
  PVObjectPtr(PVTable *p);
  PVObjectPtr(PVArray *p);
  PVObjectPtr(PVClosure *p);
  PVObjectPtr(PVNativeClosure *p);
  PVObjectPtr(PVOuter *p);
  PVObjectPtr(PVFunctionProto *p);
  PVObjectPtr(PVWeakRef *p);
  PVObjectPtr(PVVM *p);
  explicit PVObjectPtr(int64_t i)
  {
    _type = OT_INTEGER;
    _flags = 0;
    _unVal.nInteger = i;
  }
  explicit PVObjectPtr(int i) : PVObjectPtr(int64_t(i)) {}
  explicit PVObjectPtr(float f)
  {
    _type = OT_FLOAT;
    _flags = 0;
    _unVal.raw = 0;
    _unVal.fFloat = f;
  }
  explicit PVObjectPtr(bool b)
  {
    _type = OT_BOOL;
    _flags = 0;
    _unVal.nInteger = b ? 1 : 0;
  }
  explicit PVObjectPtr(void *up)
  {
    _type = OT_USERPOINTER;
    _flags = 0;
    _unVal.pUserPointer = up;
  }
  ~PVObjectPtr()
  {
    if (pv_is_refcounted(_type))
      pv_drop_ref(_unVal.pRefCounted);
  }

  PVObjectPtr &operator=(const PVObjectPtr &o) { return *this = static_cast<const PVObject &>(o); }
  __attribute__((always_inline)) PVObjectPtr &operator=(const PVObject &o)
  {
    PVObjectType oldt = _type;
    PVObjectValue oldv = _unVal;
    _unVal = o._unVal;
    _type = o._type;
    _flags = o._flags;
    if (pv_is_refcounted(_type))
      pv_add_ref(_unVal.pRefCounted);
    if (pv_is_refcounted(oldt))
      pv_drop_ref(oldv.pRefCounted);
    return *this;
  }
  // No assignment from plain numbers or bools: a pointer would silently convert to bool.
  // Use setInt / setFloat / setBool.
  PVObjectPtr &operator=(bool) = delete;
  // Assignment of an object takes a reference to it.
  template <class T>
  PVObjectPtr &operator=(T *p)
    requires(std::is_base_of_v<PVRefCounted, T>)
  {
    PVObjectPtr tmp(p);
    return *this = static_cast<const PVObject &>(tmp);
  }

  // Stores null, then drops the reference to the previous object.
  __attribute__((always_inline)) void Null()
  {
    PVObjectType oldt = _type;
    PVObjectValue oldv = _unVal;
    _type = OT_NULL;
    _flags = 0;
    _unVal.raw = 0;
    if (pv_is_refcounted(oldt))
      pv_drop_ref(oldv.pRefCounted);
  }
  void setInt(int64_t i)
  {
    if (pv_is_refcounted(_type))
    {
      PVRefCounted *old = _unVal.pRefCounted;
      _type = OT_INTEGER;
      _flags = 0;
      _unVal.nInteger = i;
      pv_drop_ref(old);
      return;
    }
    _type = OT_INTEGER;
    _flags = 0;
    _unVal.nInteger = i;
  }
  void setFloat(float f)
  {
    PVObjectType oldt = _type;
    PVObjectValue oldv = _unVal;
    _type = OT_FLOAT;
    _flags = 0;
    _unVal.raw = 0;
    _unVal.fFloat = f;
    if (pv_is_refcounted(oldt))
      pv_drop_ref(oldv.pRefCounted);
  }
  void setBool(bool b)
  {
    PVObjectType oldt = _type;
    PVObjectValue oldv = _unVal;
    _type = OT_BOOL;
    _flags = 0;
    _unVal.nInteger = b ? 1 : 0;
    if (pv_is_refcounted(oldt))
      pv_drop_ref(oldv.pRefCounted);
  }
  // Takes over another handle's value and reference, leaving it null.
  void moveFrom(PVObjectPtr &o)
  {
    if (this == &o)
      return;
    PVObjectType oldt = _type;
    PVObjectValue oldv = _unVal;
    _type = o._type;
    _flags = o._flags;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._flags = 0;
    o._unVal.raw = 0;
    if (pv_is_refcounted(oldt))
      pv_drop_ref(oldv.pRefCounted);
  }
};

// Object on the collector chain of its shared state.
class PVCollectable : public PVRefCounted
{
public:
  PVCollectable *_next = nullptr;
  PVCollectable *_prev = nullptr;
  PVSharedState *_sharedstate = nullptr;

  // Links the object at the head of the shared state's collector chain.
  explicit PVCollectable(PVSharedState *ss);
  // Unlinks the object from the chain unless the collector's mark bit is set.
  ~PVCollectable() override;
  virtual PVObjectType GetType() { pv_abstract_slot(); }
  virtual void Mark(PVCollectable **chain)
  {
    (void)chain;
    pv_abstract_slot();
  }
  // Drops every reference the object holds, so that cycles come apart.
  virtual void Finalize() { pv_abstract_slot(); }

  static constexpr uint64_t MARK_FLAG = 0x80000000u;
};

// Collectable object that may carry a delegate table.
class PVDelegable : public PVCollectable
{
public:
  PVTable *_delegate = nullptr;

  explicit PVDelegable(PVSharedState *ss) : PVCollectable(ss) {}
  ~PVDelegable() override;
  // Metamethod by number through the delegate table.
  virtual bool GetMetaMethod(PVVM *v, int mm, PVObjectPtr &out);
  // Refuses (false) a delegate whose chain reaches this object.
  bool SetDelegate(PVTable *t);
};

// The one weak reference of an object: holds the target without a reference.
class PVWeakRef : public PVRefCounted
{
public:
  PVObject _obj;
  PVAllocContext *_alloc_ctx = nullptr;

  void Release() override;
};

// Reads through a weak reference: its target, or the value itself for other kinds.
inline const PVObject &pv_deref_weak(const PVObject &o)
{
  return o._type == OT_WEAKREF ? o._unVal.pWeakRef->_obj : o;
}

inline PVObjectPtr::PVObjectPtr(PVWeakRef *p) : PVObjectPtr(OT_WEAKREF, p) {}
