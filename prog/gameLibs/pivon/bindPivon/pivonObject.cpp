/*
 * PivonObject holds one VM value handle. Counted values (pv_is_refcounted) take a VM reference and
 * record PivonVM::generation at that time. Once the generation changes, the value is inert:
 * handle() yields null, and release skips pv_release. Values that are not counted are stored by
 * bits with generation 0 and are always live. Most accessors push the value, call the pv_ API and
 * restore the stack top through TopGuard, and they take VM results with attachToStackValue before
 * the guard pops. The exceptions are the pushSlot methods, which leave their pushes, and the
 * iteration calls, which keep the object and the iterator pushed between beginIteration and
 * endIteration.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvStreamLib.h"

#include <cmath>
#include <cstring>

namespace
{
// kNull, with zeroed bits, stands for "no value" and is what handle() returns for a dead value.
HPVOBJECT null_handle()
{
  HPVOBJECT h;
  h._type = OT_NULL;
  h._flags = 0;
  h._unVal.raw = 0;
  return h;
}
const HPVOBJECT kNull = null_handle();

// Restores the stack top when it goes out of scope.
struct TopGuard
{
  HPIVONVM v;
  PVInteger top;
  explicit TopGuard(HPIVONVM vm) : v(vm), top(pv_gettop(vm)) {}
  ~TopGuard() { pv_settop(v, top); }
};
} // namespace

HPIVONVM pivon_object_vm() { return PivonVM::vm(); }

void pivon_push(HPIVONVM v, const PivonObject &o) { pv_pushobject(v, o.handle()); }

PivonObject::PivonObject() : obj(kNull) {}

// A live source gets its own reference. A dead one is copied bit for bit with its old generation
// and no reference, so the copy is equally inert.
PivonObject::PivonObject(const PivonObject &o) : obj(kNull)
{
  if (o.isLive())
    assignHandle(o.obj);
  else
  {
    // A value of a closed VM stays inert in the copy too: no reference is taken.
    obj = o.obj;
    gen = o.gen;
  }
}

// The reference moves over without an addref. The source is left null, so its destructor releases
// nothing.
PivonObject::PivonObject(PivonObject &&o) noexcept : obj(o.obj), gen(o.gen)
{
  o.obj = kNull;
  o.gen = 0;
}

PivonObject::PivonObject(const HPVOBJECT &h) : obj(kNull) { assignHandle(h); }

PivonObject::~PivonObject() { releaseHeld(); }

PivonObject &PivonObject::operator=(const PivonObject &o)
{
  // The guard is needed for the dead branch: releaseHeld would null o.obj before it is copied.
  if (this == &o)
    return *this;
  if (o.isLive())
    assignHandle(o.obj);
  else
  {
    releaseHeld();
    obj = o.obj;
    gen = o.gen;
  }
  return *this;
}

PivonObject &PivonObject::operator=(PivonObject &&o) noexcept
{
  if (this == &o)
    return *this;
  releaseHeld();
  obj = o.obj;
  gen = o.gen;
  o.obj = kNull;
  o.gen = 0;
  return *this;
}

// gen 0 on a counted type means no reference was taken, so the value never counts as live.
bool PivonObject::isLive() const
{
  if (!pv_is_refcounted(obj._type))
    return true;
  return gen != 0 && gen == PivonVM::generation();
}

const HPVOBJECT &PivonObject::handle() const { return isLive() ? obj : kNull; }

// The new value gets its reference before the old one is released. Assigning the value the object
// already holds therefore never drops its count to zero in between. Without a VM, a counted value
// cannot be held and the object becomes null.
void PivonObject::assignHandle(const HPVOBJECT &h)
{
  HPIVONVM v = PivonVM::vm();
  uint32_t newGen = 0;
  if (pv_is_refcounted(h._type))
  {
    if (!v)
    {
      // Nothing can hold a counted value without its VM.
      releaseHeld();
      return;
    }
    pv_addref(v, &h);
    newGen = PivonVM::generation();
  }
  releaseHeld();
  obj = h;
  gen = newGen;
}

void PivonObject::releaseHeld()
{
  HPIVONVM v = PivonVM::vm();
  // A reference taken under an earlier generation is dropped without a call. The VM that owned it
  // is gone.
  if (v && pv_is_refcounted(obj._type) && gen == PivonVM::generation())
    pv_release(v, &obj);
  obj = kNull;
  gen = 0;
}

void PivonObject::reset() { releaseHeld(); }

// A dead value pushes null. Without a VM, nothing is pushed.
void PivonObject::push() const
{
  if (HPIVONVM v = PivonVM::vm())
    pv_pushobject(v, handle());
}

// The object takes its own reference, so the value survives the stack pop that follows.
void PivonObject::attachToStackValue(PVInteger idx)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return;
  HPVOBJECT h;
  pv_getstackobj(v, idx, &h);
  assignHandle(h);
}

// Integers are not counted, so this works without a VM.
void PivonObject::assignInteger(PVInteger i)
{
  HPVOBJECT h;
  h._type = OT_INTEGER;
  h._flags = 0;
  h._unVal.nInteger = i;
  assignHandle(h);
}

// Only tables and arrays are cloned. Other types, and a failed clone, give a null object.
PivonObject PivonObject::cloneValue() const
{
  PivonObject res;
  HPIVONVM v = PivonVM::vm();
  if (!v || (valueType() != OT_TABLE && valueType() != OT_ARRAY))
    return res;
  TopGuard g(v);
  push();
  if (pv_clone(v, -1) == PV_OK)
    res.attachToStackValue(-1);
  return res;
}

// Strings, arrays and tables only. Other types and a negative size give 0.
PVInteger PivonObject::length() const
{
  PVObjectType t = valueType();
  HPIVONVM v = PivonVM::vm();
  if (!v || (t != OT_STRING && t != OT_ARRAY && t != OT_TABLE))
    return 0;
  TopGuard g(v);
  push();
  PVInteger n = pv_getsize(v, -1);
  return n < 0 ? 0 : n;
}

const char *PivonObject::asString() const
{
  const HPVOBJECT &h = handle();
  return h._type == OT_STRING ? pv_objtostring(&h) : nullptr;
}

// Floats go through pv_float_to_int. Every other type gives 0.
PVInteger PivonObject::asInteger() const
{
  const HPVOBJECT &h = handle();
  if (h._type == OT_INTEGER)
    return h._unVal.nInteger;
  if (h._type == OT_FLOAT)
    return pv_float_to_int(h._unVal.fFloat);
  return 0;
}

PVFloat PivonObject::asFloat() const
{
  const HPVOBJECT &h = handle();
  if (h._type == OT_INTEGER)
    return PVFloat(h._unVal.nInteger);
  if (h._type == OT_FLOAT)
    return h._unVal.fFloat;
  return 0;
}

// For floats, 0 and NaN are false. Other types test their raw bits, so null, including a dead
// value read as kNull, is false.
bool PivonObject::asBool() const
{
  const HPVOBJECT &h = handle();
  if (h._type == OT_FLOAT)
    return h._unVal.fFloat != 0 && !std::isnan(h._unVal.fFloat);
  return h._unVal.raw != 0;
}

namespace
{
// Only arrays take values. The stack is array, value, and pv_arrayappend at -2 appends the top to
// the array.
template <class T>
void append_value(const PivonObject &arr, const T &val)
{
  HPIVONVM v = PivonVM::vm();
  if (!v || arr.valueType() != OT_ARRAY)
    return;
  TopGuard g(v);
  arr.push();
  pivon_push(v, val);
  pv_arrayappend(v, -2);
}

// Pushes the object and the key and looks it up; true with the value on the top.
template <class K>
bool get_slot(HPIVONVM v, const PivonObject &o, const K &key, bool raw)
{
  o.push();
  pivon_push(v, key);
  return (raw ? pv_rawget(v, -2) : pv_get(v, -2)) == PV_OK;
}
} // namespace

void PivonObject::appendToArray(const PivonObject &o) const { append_value(*this, o); }
void PivonObject::appendToArray(bool b) const { append_value(*this, b); }
void PivonObject::appendToArray(int i) const { append_value(*this, PVInteger(i)); }
void PivonObject::appendToArray(PVInteger i) const { append_value(*this, i); }
void PivonObject::appendToArray(float f) const { append_value(*this, f); }
void PivonObject::appendToArray(const char *s) const { append_value(*this, s); }

bool PivonObject::hasSlot(const char *key) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  TopGuard g(v);
  return get_slot(v, *this, key, false);
}

namespace
{
// def comes back when there is no VM, the lookup fails or the read rejects the value. Example: a
// string slot read by read_int gives def.
template <class K, class R, class Read>
R read_slot(const PivonObject &o, const K &key, R def, Read read)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return def;
  TopGuard g(v);
  if (!get_slot(v, o, key, false))
    return def;
  R out = def;
  if (!read(v, out))
    return def;
  return out;
}

bool read_int(HPIVONVM v, PVInteger &out) { return pv_getinteger(v, -1, &out) == PV_OK; }
bool read_float(HPIVONVM v, PVFloat &out) { return pv_getfloat(v, -1, &out) == PV_OK; }
bool read_string(HPIVONVM v, const char *&out) { return pv_getstring(v, -1, &out) == PV_OK; }
// pv_tobool converts any value, so a bool read never falls back to def once the slot exists.
bool read_bool(HPIVONVM v, bool &out)
{
  PVBool b = 0;
  pv_tobool(v, -1, &b);
  out = b != 0;
  return true;
}
// The type is checked first, so a slot of another type gives null.
bool read_userpointer(HPIVONVM v, PVUserPointer &out)
{
  return pv_gettype(v, -1) == OT_USERPOINTER && pv_getuserpointer(v, -1, &out) == PV_OK;
}
} // namespace

// Overloads with integer keys have fixed defaults: 0, null or false.
PVInteger PivonObject::intSlot(PVInteger key) const { return read_slot(*this, key, PVInteger(0), read_int); }
PVInteger PivonObject::intSlot(const char *key, PVInteger def) const { return read_slot(*this, key, def, read_int); }
PVFloat PivonObject::floatSlot(PVInteger key) const { return read_slot(*this, key, PVFloat(0), read_float); }
PVFloat PivonObject::floatSlot(const char *key, PVFloat def) const { return read_slot(*this, key, def, read_float); }
const char *PivonObject::stringSlot(PVInteger key) const
{
  return read_slot(*this, key, static_cast<const char *>(nullptr), read_string);
}
const char *PivonObject::stringSlot(const char *key, const char *def) const { return read_slot(*this, key, def, read_string); }
bool PivonObject::boolSlot(PVInteger key) const { return read_slot(*this, key, false, read_bool); }
bool PivonObject::boolSlot(const char *key, bool def) const { return read_slot(*this, key, def, read_bool); }
PVUserPointer PivonObject::userPointerSlot(const char *key) const
{
  return read_slot(*this, key, PVUserPointer(nullptr), read_userpointer);
}
PVUserPointer PivonObject::userPointerSlot(PVInteger key) const
{
  return read_slot(*this, key, PVUserPointer(nullptr), read_userpointer);
}

// The stack is object, key, new userdata. pv_rawset at -3 stores the pair in the object without
// delegation. The tag is set only when it is non-null. A failed allocation returns false.
bool PivonObject::newUserDataSlot(const char *key, PVInteger size, PVUserPointer tag) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  TopGuard g(v);
  push();
  pivon_push(v, key);
  if (!pv_newuserdata(v, size))
    return false;
  if (tag)
    pv_settypetag(v, -1, tag);
  return pv_rawset(v, -3) == PV_OK;
}

namespace
{
// The outputs are cleared first, so they hold null on every failure. Only userdata values are
// accepted.
bool userdata_slot(const PivonObject &o, const char *key, bool raw, PVUserPointer *data, PVUserPointer *tag)
{
  if (data)
    *data = nullptr;
  if (tag)
    *tag = nullptr;
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  TopGuard g(v);
  if (!get_slot(v, o, key, raw) || pv_gettype(v, -1) != OT_USERDATA)
    return false;
  PVUserPointer p = nullptr, t = nullptr;
  if (pv_getuserdata(v, -1, &p, &t) != PV_OK)
    return false;
  if (data)
    *data = p;
  if (tag)
    *tag = t;
  return true;
}

template <class K>
bool new_blob_slot(const PivonObject &o, const K &key, PVInteger size)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  TopGuard g(v);
  o.push();
  pivon_push(v, key);
  if (!pvstd_createblob(v, size))
    return false;
  return pv_rawset(v, -3) == PV_OK;
}

// The outputs are cleared first. len comes from pvstd_getblobsize only after the slot was read as
// a blob.
template <class K>
bool blob_slot(const PivonObject &o, const K &key, PVUserPointer *data, PVInteger *len)
{
  if (data)
    *data = nullptr;
  if (len)
    *len = 0;
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  TopGuard g(v);
  if (!get_slot(v, o, key, false))
    return false;
  PVUserPointer p = nullptr;
  if (pvstd_getblob(v, -1, &p) != PV_OK)
    return false;
  if (data)
    *data = p;
  if (len)
    *len = pvstd_getblobsize(v, -1);
  return true;
}
} // namespace

bool PivonObject::userDataSlot(const char *key, PVUserPointer *data, PVUserPointer *tag) const
{
  return userdata_slot(*this, key, false, data, tag);
}
bool PivonObject::rawUserDataSlot(const char *key, PVUserPointer *data, PVUserPointer *tag) const
{
  return userdata_slot(*this, key, true, data, tag);
}
bool PivonObject::newBlobSlot(const char *key, PVInteger size) const { return new_blob_slot(*this, key, size); }
bool PivonObject::newBlobSlot(PVInteger key, PVInteger size) const { return new_blob_slot(*this, key, size); }
bool PivonObject::blobSlot(const char *key, PVUserPointer *data, PVInteger *len) const
{
  return blob_slot(*this, key, data, len);
}
bool PivonObject::blobSlot(PVInteger key, PVUserPointer *data, PVInteger *len) const { return blob_slot(*this, key, data, len); }

// No TopGuard: the looked-up value stays on the stack for the caller to read and pop.
bool PivonObject::pushSlot(const char *key) const
{
  HPIVONVM v = PivonVM::vm();
  return v && get_slot(v, *this, key, false);
}
bool PivonObject::pushSlot(PVInteger key) const
{
  HPIVONVM v = PivonVM::vm();
  return v && get_slot(v, *this, key, false);
}
bool PivonObject::pushRawSlot(const char *key) const
{
  HPIVONVM v = PivonVM::vm();
  return v && get_slot(v, *this, key, true);
}

// Only tables and userdata take a delegate.
bool PivonObject::setDelegateTable(const PivonObject &delegate) const
{
  HPIVONVM v = PivonVM::vm();
  PVObjectType t = valueType();
  if (!v || (t != OT_TABLE && t != OT_USERDATA))
    return false;
  TopGuard g(v);
  push();
  delegate.push();
  return pv_setdelegate(v, -2) == PV_OK;
}

PivonObject PivonObject::delegateTable() const
{
  PivonObject res;
  HPIVONVM v = PivonVM::vm();
  PVObjectType t = valueType();
  if (!v || (t != OT_TABLE && t != OT_USERDATA))
    return res;
  TopGuard g(v);
  push();
  if (pv_getdelegate(v, -1) == PV_OK)
    res.attachToStackValue(-1);
  return res;
}

bool PivonObject::resizeArray(PVInteger n) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v || valueType() != OT_ARRAY)
    return false;
  TopGuard g(v);
  push();
  return pv_arrayresize(v, -1, n) == PV_OK;
}

// Example: length 3 and n = 2 resize to 5. For a non-array, the length is 0 and resizeArray
// returns false.
bool PivonObject::growArray(PVInteger n) const { return resizeArray(length() + n); }

bool PivonObject::reverseArray() const
{
  HPIVONVM v = PivonVM::vm();
  if (!v || valueType() != OT_ARRAY)
    return false;
  TopGuard g(v);
  push();
  return pv_arrayreverse(v, -1) == PV_OK;
}

// With wantValue false, the result is null even when the pop succeeds.
PivonObject PivonObject::popArray(bool wantValue) const
{
  PivonObject res;
  HPIVONVM v = PivonVM::vm();
  if (!v || valueType() != OT_ARRAY)
    return res;
  TopGuard g(v);
  push();
  if (pv_arraypop(v, -1, wantValue) == PV_OK && wantValue)
    res.attachToStackValue(-1);
  return res;
}

PVUserPointer PivonObject::instancePointer(PVUserPointer tag) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return nullptr;
  TopGuard g(v);
  push();
  PVUserPointer p = nullptr;
  // A failed lookup, such as a tag mismatch, has its VM error cleared so no error stays pending,
  // and the result is null.
  if (pv_getinstanceup(v, -1, &p, tag) != PV_OK)
  {
    pv_reseterror(v);
    return nullptr;
  }
  return p;
}

bool PivonObject::setInstancePointer(PVUserPointer p) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v || valueType() != OT_INSTANCE)
    return false;
  TopGuard g(v);
  push();
  return pv_setinstanceup(v, -1, p) == PV_OK;
}

// Works from the handle alone, with no VM call. Only classes, userdata and instances have tags.
bool PivonObject::typeTag(PVUserPointer *tag) const
{
  PVObjectType t = valueType();
  if (t != OT_CLASS && t != OT_USERDATA && t != OT_INSTANCE)
    return false;
  return pv_getobjtypetag(&handle(), tag) == PV_OK;
}

const char *PivonObject::boundVarTypeName(const char *name) const
{
  const BoundVarInfo *info = find_bound_var_record(*this, name);
  return info ? info->typeName : nullptr;
}

// Pushes the object and a null iterator and leaves both. Each successful beginIteration needs one
// endIteration, which pops these 2 entries, and nothing may stay pushed between the calls.
bool PivonObject::beginIteration() const
{
  HPIVONVM v = PivonVM::vm();
  PVObjectType t = valueType();
  if (!v || (t != OT_TABLE && t != OT_ARRAY && t != OT_CLASS))
    return false;
  push();
  pv_pushnull(v);
  return true;
}

bool PivonObject::nextIteration(PivonObject &key, PivonObject &value) const
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    return false;
  // On success, pv_next pushes key and value. Both are attached and popped, leaving object and
  // iterator for the next call. At the end, nothing is popped, so endIteration still pops exactly
  // 2.
  if (pv_next(v, -2) != PV_OK)
    return false;
  key.attachToStackValue(-2);
  value.attachToStackValue(-1);
  pv_pop(v, 2);
  return true;
}

void PivonObject::endIteration() const
{
  if (HPIVONVM v = PivonVM::vm())
    pv_pop(v, 2);
}
