// PivonObject: the host-side holder of one script value of the global VM (see pivonVM.h).
//
// Holding a value keeps it alive: every way of giving an object a value adds one host
// reference (pv_addref) to the new value before the old one is released. Each object records
// the generation of the VM it was made under; it releases its reference only while that same
// VM is open. An object that outlives its VM (or that was made under an earlier VM) is inert:
// its release touches nothing, and members that would use the VM treat it as null.
//
// Members that use the VM stack leave the stack top where they found it, except
// pushSlot / pushRawSlot and the iteration members, which say what they leave.
// Slot getters look up with delegation and metamethods (pv_get) unless named raw; setSlot
// stores with a raw set (no metamethods).
#pragma once

#include "script_vm/pvApi.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

class PivonObject;

// Pushes a host value onto a VM's stack as a script value: bools as bools, integers as
// integers, floating values as floats, texts as strings (copied; null pushes null),
// user pointers, PivonObjects as their value. Bound classes add their own overloads
// (pvNativeDispatch.h).
inline void pivon_push(HPIVONVM v, bool b) { pv_pushbool(v, b); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
inline void pivon_push(HPIVONVM v, T i)
{
  pv_pushinteger(v, PVInteger(i));
}
template <class T>
  requires std::is_floating_point_v<T>
inline void pivon_push(HPIVONVM v, T f)
{
  pv_pushfloat(v, PVFloat(f));
}
inline void pivon_push(HPIVONVM v, const char *s)
{
  if (s)
    pv_pushstring(v, s, -1);
  else
    pv_pushnull(v);
}
inline void pivon_push(HPIVONVM v, char *s) { pivon_push(v, static_cast<const char *>(s)); }
inline void pivon_push(HPIVONVM v, PVUserPointer p) { pv_pushuserpointer(v, p); }
inline void pivon_push(HPIVONVM v, std::nullptr_t) { pv_pushnull(v); }
void pivon_push(HPIVONVM v, const PivonObject &o);

class PivonObject
{
public:
  PivonObject();
  PivonObject(const PivonObject &o);
  PivonObject(PivonObject &&o) noexcept;
  // Takes the handle and adds a reference (the global VM must be open for counted values).
  explicit PivonObject(const HPVOBJECT &h);
  virtual ~PivonObject();
  PivonObject &operator=(const PivonObject &o);
  PivonObject &operator=(PivonObject &&o) noexcept;

  // The held handle (a null handle for an inert object).
  const HPVOBJECT &handle() const;
  // Generation of the VM the value belongs to (PivonVM::generation()); 0 for a null object.
  uint32_t vmGeneration() const { return gen; }
  // True while the value belongs to the open VM (always true for values that are not counted).
  bool isLive() const;
  // Drops the value (and its reference, while its VM is open): the object holds null.
  void reset();
  // Pushes the value onto the global VM's stack (null for an inert object).
  void push() const;

  // Takes the stack value at idx with a new reference, releasing the previous value.
  void attachToStackValue(PVInteger idx);
  void assignInteger(PVInteger i);
  // A shallow clone of a held table or array; a null object for other types.
  PivonObject cloneValue() const;

  PVObjectType valueType() const { return handle()._type; }
  bool isNullValue() const { return valueType() == OT_NULL; }
  bool isNumericValue() const { return (valueType() & PVOBJECT_NUMERIC) != 0; }
  // Size of a held string, array or table; 0 for other types.
  PVInteger length() const;
  // Text of a held string (owned by the VM), else null.
  const char *asString() const;
  // Integer of a held integer or float (floats truncated), else 0.
  PVInteger asInteger() const;
  // Float of a held integer or float, else 0.
  PVFloat asFloat() const;
  // Floats: neither zero nor NaN; other values: a non-zero payload (null, false and 0 are false,
  // every object is true).
  bool asBool() const;

  // Appends to a held array; nothing for other types.
  void appendToArray(const PivonObject &o) const;
  void appendToArray(bool b) const;
  void appendToArray(int i) const;
  void appendToArray(PVInteger i) const;
  void appendToArray(float f) const;
  void appendToArray(const char *s) const;

  // Raw set of key -> value in the held table, class, instance or array; true on success (a
  // frozen handle, a missing array index or a wrong container type fail). Keys: integers,
  // texts, PivonObjects; values: anything pivon_push takes.
  template <class K, class V>
  bool setSlot(const K &key, const V &value) const;

  bool hasSlot(const char *key) const;
  // The value under the key, a null object when the lookup fails.
  template <class K>
  PivonObject slotValue(const K &key) const;
  PVInteger intSlot(PVInteger key) const;
  PVInteger intSlot(const char *key, PVInteger def) const;
  PVFloat floatSlot(PVInteger key) const;
  PVFloat floatSlot(const char *key, PVFloat def) const;
  // Texts are owned by the VM.
  const char *stringSlot(PVInteger key) const;
  const char *stringSlot(const char *key, const char *def) const;
  bool boolSlot(PVInteger key) const;
  bool boolSlot(const char *key, bool def) const;
  PVUserPointer userPointerSlot(const char *key) const;
  PVUserPointer userPointerSlot(PVInteger key) const;

  // A new userdata of size bytes (tagged when typeTag is not null) stored under the key.
  bool newUserDataSlot(const char *key, PVInteger size, PVUserPointer typeTag = nullptr) const;
  // Payload and type tag of the userdata under the key (lookup with delegation / raw lookup).
  bool userDataSlot(const char *key, PVUserPointer *data, PVUserPointer *typeTag = nullptr) const;
  bool rawUserDataSlot(const char *key, PVUserPointer *data, PVUserPointer *typeTag = nullptr) const;
  // A new blob of size bytes stored under the key; the data (and length) of the blob there.
  bool newBlobSlot(const char *key, PVInteger size) const;
  bool newBlobSlot(PVInteger key, PVInteger size) const;
  bool blobSlot(const char *key, PVUserPointer *data, PVInteger *len = nullptr) const;
  bool blobSlot(PVInteger key, PVUserPointer *data, PVInteger *len = nullptr) const;

  // Pushes the object and looks the key up; leaves the object and, on success, the value on
  // the stack for the caller to pop.
  bool pushSlot(const char *key) const;
  bool pushSlot(PVInteger key) const;
  bool pushRawSlot(const char *key) const;

  // The delegate of a held table or userdata (a table or null object); false for other types or
  // when the delegate is refused.
  bool setDelegateTable(const PivonObject &delegate) const;
  PivonObject delegateTable() const;

  bool resizeArray(PVInteger n) const;
  bool growArray(PVInteger n) const;
  bool reverseArray() const;
  // Removes the last element; returns it when asked (a null object otherwise or when empty).
  PivonObject popArray(bool wantValue = false) const;

  // The user pointer of a held instance whose class chain carries the tag (any instance for a
  // null tag); null on any failure (the VM's last error is then reset).
  PVUserPointer instancePointer(PVUserPointer typeTag) const;
  bool setInstancePointer(PVUserPointer p) const;
  // The type tag of a held class, userdata or instance (an instance gives its class's).
  bool typeTag(PVUserPointer *tag) const;
  // The type name of the bound-variable record "_v" + name held here; null when there is none.
  const char *boundVarTypeName(const char *name) const;

  // Iteration over a held table, array or class:
  //   if (o.beginIteration()) { PivonObject k, v; while (o.nextIteration(k, v)) ...; o.endIteration(); }
  // beginIteration pushes the object and the iterator state (false, nothing pushed, for other
  // types); endIteration pops both.
  bool beginIteration() const;
  bool nextIteration(PivonObject &key, PivonObject &value) const;
  void endIteration() const;

private:
  void assignHandle(const HPVOBJECT &h);
  void releaseHeld();

  HPVOBJECT obj;
  uint32_t gen = 0;
};

// ---- template members -----------------------------------------------------------------------

HPIVONVM pivon_object_vm();

template <class K, class V>
bool PivonObject::setSlot(const K &key, const V &value) const
{
  HPIVONVM v = pivon_object_vm();
  if (!v)
    return false;
  PVInteger top = pv_gettop(v);
  push();
  pivon_push(v, key);
  pivon_push(v, value);
  bool ok = pv_rawset(v, -3) == PV_OK;
  pv_settop(v, top);
  return ok;
}

template <class K>
PivonObject PivonObject::slotValue(const K &key) const
{
  PivonObject res;
  HPIVONVM v = pivon_object_vm();
  if (!v)
    return res;
  PVInteger top = pv_gettop(v);
  push();
  pivon_push(v, key);
  if (pv_get(v, -2) == PV_OK)
    res.attachToStackValue(-1);
  pv_settop(v, top);
  return res;
}
