/*
 * Stores each bound variable's record as tagged userdata under a "_v"-prefixed key in the table or
 * class that owns it, and serves script reads and writes through native "_set"/"_get" metamethods.
 * The prepare functions install those metamethods, and getBoundVarInfo and the bind_script_*
 * helpers create or refill records. On each access, with_bound_record checks the kind of `this`.
 * find_frame_record then copies the record after checking its tag and owner, an address is
 * derived, and setVar or getVar converts between the script value and host memory. Records
 * remember their owner's identity, so a record seen through a table or class that did not create
 * it is refused.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBoundVar.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeClass.h"
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvInstance.h"

#include <cstdio>
#include <cstring>

namespace
{
// Only the address of this byte is used, as the type tag that marks record userdata; its value is
// never read.
char record_tag_anchor;

// Longest variable name used in a record key.
constexpr int RECORD_NAME_MAX = 255;

struct RecordKey
{
  // Two prefix characters, up to RECORD_NAME_MAX name characters and the terminator.
  char text[2 + RECORD_NAME_MAX + 1];
  // Longer names are cut to RECORD_NAME_MAX characters, so two names sharing their first 255
  // characters map to one key; "speed" gives "_vspeed", and a null name gives the bare prefix.
  explicit RecordKey(const char *name) { snprintf(text, sizeof(text), "_v%.*s", RECORD_NAME_MAX, name ? name : ""); }
};

// The raw handle bits serve as the owner identity stored in ownerId and compared on lookup.
uint64_t identity_of(const HPVOBJECT &h) { return h._unVal.raw; }

// True when the class or one of its bases is the record's owner.
bool owned_by_class_chain(const BoundVarInfo &r, PVClass *c)
{
  if (r.ownerType != OT_CLASS)
    return false;
  // Walks from the class through its bases, so a record registered on a base class is also
  // accepted through a derived class or its instances.
  for (; c; c = c->_base)
    if (uint64_t(uintptr_t(c)) == r.ownerId)
      return true;
  return false;
}

bool record_belongs_to(const BoundVarInfo &r, const HPVOBJECT &holder)
{
  switch (holder._type)
  {
    // A table accepts only records it created itself; there is no chain to walk.
    case OT_TABLE: return r.ownerType == OT_TABLE && r.ownerId == identity_of(holder);
    case OT_CLASS: return owned_by_class_chain(r, holder._unVal.pClass);
    case OT_INSTANCE: return owned_by_class_chain(r, holder._unVal.pInstance->_class);
    default: return false;
  }
}

enum class Lookup
{
  FOUND,
  MISSING,
  REFUSED
};

// The record "_v" + key of the value in slot 1 (key: argument 2), copied into out. Works on the
// metamethod's own thread.
Lookup find_frame_record(HPIVONVM v, BoundVarInfo &out, const char *&key)
{
  // Cleared first so callers see null when argument 2 is absent or not a string.
  key = nullptr;
  if (pv_gettop(v) < 2 || pv_getstring(v, 2, &key) != PV_OK)
    return Lookup::MISSING;
  // Saved so every exit path can restore the stack to its size on entry.
  PVInteger top = pv_gettop(v);
  pv_pushstring(v, RecordKey(key).text, -1);
  PVUserPointer data = nullptr, tag = nullptr;
  // A non-userdata value, or nothing at the key, counts as a missing member; any userdata goes on
  // to the tag check.
  if (pv_rawget(v, 1) != PV_OK || pv_gettype(v, -1) != OT_USERDATA || pv_getuserdata(v, -1, &data, &tag) != PV_OK)
  {
    pv_settop(v, top);
    return Lookup::MISSING;
  }
  HPVOBJECT self;
  pv_getstackobj(v, 1, &self);
  Lookup res = Lookup::REFUSED;
  // Userdata with a foreign tag, or a genuine record reached through an object that does not own
  // it, is REFUSED rather than MISSING, so the script gets an error instead of a silent fallback.
  if (tag == BOUND_VAR_RECORD_TYPETAG && data && record_belongs_to(*static_cast<const BoundVarInfo *>(data), self))
  {
    // Copied out so the caller holds no pointer into the userdata once the stack is reset.
    out = *static_cast<const BoundVarInfo *>(data);
    res = Lookup::FOUND;
  }
  pv_settop(v, top);
  return res;
}

// The missing-member answer of a metamethod: a null error, which the interpreter takes as "no
// such member" rather than as an error.
PVInteger missing_member(HPIVONVM v)
{
  pv_pushnull(v);
  pv_throwobject(v);
  return -1;
}

PVInteger refused(HPIVONVM v) { return pv_throwerror(v, "Incorrect function argument"); }

// The variable's address for a table variable: the record's value.
void *table_var_address(const BoundVarInfo &r) { return reinterpret_cast<void *>(uintptr_t(r.value)); }

// The variable's address for a class member: the record's value for constants and absolute
// members, else the instance's native pointer plus the member's offset (null without one).
void *instance_var_address(HPIVONVM v, const BoundVarInfo &r)
{
  // Constants and absolute members need no instance; their value is used as is.
  if (r.access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_ABSOLUTE))
    return reinterpret_cast<void *>(uintptr_t(r.value));
  // Example: a member at offset 8 of an instance whose native pointer is up yields up + 8.
  PVUserPointer up = native_instance_at(v, 1);
  if (!up)
    return nullptr;
  return static_cast<char *>(up) + r.value;
}

const char *or_null_text(const char *s) { return s ? s : "(null)"; }
} // namespace

const PVUserPointer BOUND_VAR_RECORD_TYPETAG = &record_tag_anchor;

// Read-only lookup: unlike getBoundVarInfo it never creates a record, and for instances it accepts
// records of any class in the chain.
const BoundVarInfo *find_bound_var_record(const PivonObject &holder, const char *name)
{
  PVUserPointer data = nullptr, tag = nullptr;
  if (!holder.rawUserDataSlot(RecordKey(name).text, &data, &tag) || tag != BOUND_VAR_RECORD_TYPETAG || !data)
    return nullptr;
  const BoundVarInfo *r = static_cast<const BoundVarInfo *>(data);
  return record_belongs_to(*r, holder.handle()) ? r : nullptr;
}

BoundVarInfo &getBoundVarInfo(const PivonObject &owner, const char *name)
{
  PVObjectType t = owner.valueType();
  // Records are kept only on tables and classes; instances read their class's records.
  if (t != OT_TABLE && t != OT_CLASS)
    throw PivonError("Could not create UserData.");
  RecordKey key(name);
  PVUserPointer data = nullptr, tag = nullptr;
  // An existing record is reused only when it belongs to this exact owner; one copied in from
  // elsewhere, or seen through a base class, is replaced by a fresh record under the same key.
  if (owner.rawUserDataSlot(key.text, &data, &tag) && tag == BOUND_VAR_RECORD_TYPETAG && data)
  {
    BoundVarInfo *r = static_cast<BoundVarInfo *>(data);
    if (r->ownerType == t && r->ownerId == identity_of(owner.handle()))
      return *r;
  }
  if (!owner.newUserDataSlot(key.text, PVInteger(sizeof(BoundVarInfo)), BOUND_VAR_RECORD_TYPETAG) ||
      !owner.rawUserDataSlot(key.text, &data, &tag) || !data || tag != BOUND_VAR_RECORD_TYPETAG)
    throw PivonError("Could not create UserData.");
  BoundVarInfo *r = static_cast<BoundVarInfo *>(data);
  // Zeroing leaves copyFunc, varTypeTag, classTypeTag and the other caller-filled fields null
  // until they are set.
  memset(r, 0, sizeof(*r));
  r->ownerType = t;
  r->ownerId = identity_of(owner.handle());
  return *r;
}

void prepare_bound_var_table(const PivonObject &table)
{
  PivonObject delegate = table.delegateTable();
  // A delegate that already has "_set" is taken as prepared, so calling this twice is harmless.
  if (delegate.valueType() == OT_TABLE && delegate.hasSlot("_set"))
    return;
  PivonObject d = PivonVM::newTable(), fn;
  CreateFunctionInTable(fn, d, &table_var_set_metamethod, "_set", "sn|b|s");
  CreateFunctionInTable(fn, d, &table_var_get_metamethod, "_get", "s");
  // Installing d replaces whatever delegate the table had.
  table.setDelegateTable(d);
}

void prepare_bound_var_class(const PivonObject &cls)
{
  if (cls.hasSlot("_set"))
    return;
  PivonObject fn;
  CreateFunctionInTable(fn, cls, &instance_var_set_metamethod, "_set", "sn|b|s|x");
  CreateFunctionInTable(fn, cls, &instance_var_get_metamethod, "_get", "s");
}

namespace
{
// The shared frame of the four metamethods: checks `this` is of the kind, finds the record
// of the key, then lets `use` read or write the variable.
template <typename Use>
PVInteger with_bound_record(HPIVONVM v, PVObjectType self_kind, Use use)
{
  return pivon_native_guard(v, [v, self_kind, &use]() -> PVInteger {
    // When `this` is not of the expected kind, -1 is returned and nothing is pushed.
    if (pv_gettype(v, 1) != self_kind)
      return -1;
    BoundVarInfo r;
    const char *key;
    switch (find_frame_record(v, r, key))
    {
      case Lookup::MISSING: return missing_member(v);
      case Lookup::REFUSED: return refused(v);
      case Lookup::FOUND: break;
    }
    return use(r);
  });
}
} // namespace

PVInteger table_var_set_metamethod(HPIVONVM v)
{
  return with_bound_record(v, OT_TABLE, [v](const BoundVarInfo &r) { return setVar(v, r, table_var_address(r)); });
}

PVInteger table_var_get_metamethod(HPIVONVM v)
{
  return with_bound_record(v, OT_TABLE, [v](const BoundVarInfo &r) { return getVar(v, r, table_var_address(r)); });
}

PVInteger instance_var_set_metamethod(HPIVONVM v)
{
  return with_bound_record(v, OT_INSTANCE, [v](const BoundVarInfo &r) -> PVInteger {
    void *addr = instance_var_address(v, r);
    // Constant and read-only records are let through without an address, so setVar reports the
    // write as a write to a constant rather than as a bad argument.
    if (!addr && !(r.access & (VAR_ACCESS_CONSTANT | VAR_ACCESS_READ_ONLY)))
      return refused(v);
    return setVar(v, r, addr);
  });
}

PVInteger instance_var_get_metamethod(HPIVONVM v)
{
  return with_bound_record(v, OT_INSTANCE, [v](const BoundVarInfo &r) -> PVInteger {
    void *addr = instance_var_address(v, r);
    // Constants are read from the record itself, so only they may lack an address.
    if (!addr && !(r.access & VAR_ACCESS_CONSTANT))
      return refused(v);
    return getVar(v, r, addr);
  });
}

PVInteger setVar(HPIVONVM v, const BoundVarInfo &r, void *addr)
{
  const char *key = nullptr;
  // The key is read only for error messages.
  if (pv_gettop(v) >= 2)
    pv_getstring(v, 2, &key);
  if (r.access & (VAR_ACCESS_READ_ONLY | VAR_ACCESS_CONSTANT))
    throw PivonError::format("setVar(): Cannot write to constant: %s", or_null_text(key));
  // A missing value stores zero, 0.0 or false in the matching cases below.
  bool hasValue = pv_gettop(v) >= 3;
  switch (r.type)
  {
    case BOUND_VAR_INT:
    {
      if (!addr)
        return -1;
      PVInteger i = 0;
      if (hasValue)
        pv_getinteger(v, 3, &i);
      // Narrowed to 32 bits, and the narrowed value is what gets pushed back, so the script sees
      // what was actually stored.
      int32_t stored = int32_t(i);
      memcpy(addr, &stored, sizeof(stored));
      pv_pushinteger(v, stored);
      return 1;
    }
    case BOUND_VAR_FLOAT:
    {
      if (!addr)
        return -1;
      PVFloat f = 0;
      if (hasValue)
        pv_getfloat(v, 3, &f);
      float stored = f;
      memcpy(addr, &stored, sizeof(stored));
      pv_pushfloat(v, stored);
      return 1;
    }
    case BOUND_VAR_BOOL:
    {
      if (!addr)
        return -1;
      PVBool b = 0;
      // Only a real bool true stores 1; a missing value or any non-bool, such as the integer 1,
      // stores false.
      bool stored = hasValue && pv_gettype(v, 3) == OT_BOOL && pv_getbool(v, 3, &b) == PV_OK && b;
      *static_cast<uint8_t *>(addr) = stored ? 1 : 0;
      pv_pushbool(v, stored);
      return 1;
    }
    case BOUND_VAR_STRING_BUFFER:
    {
      const char *s = nullptr;
      PVInteger len = 0;
      if (!addr || !hasValue || pv_gettype(v, 3) != OT_STRING || pv_getstringandsize(v, 3, &s, &len) != PV_OK)
        return -1;
      ScriptStringVarBase *buf = static_cast<ScriptStringVarBase *>(addr);
      // Example: a 10-character string written into a buffer of capacity 4 keeps its first 4
      // characters and puts the terminator at text[4], which a ScriptStringVar<4> has room for.
      PVInteger n = len < PVInteger(buf->capacity) ? len : PVInteger(buf->capacity);
      memcpy(buf->text, s, size_t(n));
      buf->text[n] = 0;
      pv_pushstring(v, buf->text, n);
      return 1;
    }
    case BOUND_VAR_USER_POINTER: throw PivonError::format("setVar(): Cannot write to an PVUserPointer: %s", or_null_text(key));
    case BOUND_VAR_INSTANCE:
    {
      PVUserPointer src = nullptr;
      if (!addr || !r.copyFunc || !hasValue || pv_gettype(v, 3) != OT_INSTANCE ||
          pv_getinstanceup(v, 3, &src, r.varTypeTag) != PV_OK || !src)
      {
        // Clears the VM error state before the host exception is thrown.
        pv_reseterror(v);
        throw PivonError("INSTANCE type assignment mismatch");
      }
      r.copyFunc(addr, src);
      // Nothing is pushed for an instance assignment, hence 0.
      return 0;
    }
    default: return -1;
  }
}

PVInteger getVar(HPIVONVM v, const BoundVarInfo &r, void *addr)
{
  bool constant = (r.access & VAR_ACCESS_CONSTANT) != 0;
  switch (r.type)
  {
    case BOUND_VAR_INT:
    {
      int32_t i = 0;
      // Example: bind_script_const stored -1 as 0xFFFFFFFF, and the round trip through uint32_t
      // gives back -1.
      if (constant)
        i = int32_t(uint32_t(r.value));
      else if (addr)
        memcpy(&i, addr, sizeof(i));
      else
        return -1;
      pv_pushinteger(v, i);
      return 1;
    }
    case BOUND_VAR_FLOAT:
    {
      float f = 0;
      if (constant)
      {
        // A float constant is kept as its bit pattern in the low 32 bits and is copied back
        // unchanged.
        uint32_t bits = uint32_t(r.value);
        memcpy(&f, &bits, sizeof(f));
      }
      else if (addr)
        memcpy(&f, addr, sizeof(f));
      else
        return -1;
      pv_pushfloat(v, f);
      return 1;
    }
    case BOUND_VAR_BOOL:
    {
      bool b = false;
      if (constant)
        b = (r.value & 1) != 0;
      else if (addr)
        b = *static_cast<const uint8_t *>(addr) != 0;
      else
        return -1;
      pv_pushbool(v, b);
      return 1;
    }
    case BOUND_VAR_CONST_STRING:
      if (!constant)
        throw PivonError("getVar(): Invalid type+access: 'const PVChar *' without VAR_ACCESS_CONSTANT");
      pivon_push(v, reinterpret_cast<const char *>(uintptr_t(r.value)));
      return 1;
    case BOUND_VAR_STRING_BUFFER:
      if (constant)
        throw PivonError("getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use "
                         "VAR_ACCESS_READ_ONLY instead)");
      if (!addr)
        return -1;
      pv_pushstring(v, static_cast<const ScriptStringVarBase *>(addr)->text, -1);
      return 1;
    case BOUND_VAR_USER_POINTER:
      pv_pushuserpointer(v, constant ? reinterpret_cast<PVUserPointer>(uintptr_t(r.value)) : addr);
      return 1;
    case BOUND_VAR_INSTANCE:
      // Wraps addr in a new script instance of the record's class name; a null typeName becomes an
      // empty name.
      if (!create_native_instance(v, r.typeName ? r.typeName : "", addr, nullptr))
        throw PivonError::format("getVar(): Could not create instance: %s", or_null_text(r.typeName));
      return 1;
    default: return -1;
  }
}

namespace
{
void fill(const PivonObject &table, const char *name, BoundVarType type, uint64_t value, uint8_t access,
  const char *typeName, uint16_t size)
{
  // Rebinding a name on the same owner reuses and overwrites the earlier record; fields not set
  // here keep their zeroed or earlier values.
  BoundVarInfo &r = getBoundVarInfo(table, name);
  r.value = value;
  r.type = type;
  r.access = access;
  r.typeName = typeName;
  r.size = size;
}
uint64_t address_of(const void *p) { return uint64_t(uintptr_t(p)); }
} // namespace

void bind_script_var(const PivonObject &table, const char *name, int32_t *var, uint8_t access)
{
  // VAR_ACCESS_ABSOLUTE marks value as an address, which is also how table_var_address reads it.
  fill(table, name, BOUND_VAR_INT, address_of(var), access | VAR_ACCESS_ABSOLUTE, "int", sizeof(*var));
}
void bind_script_var(const PivonObject &table, const char *name, float *var, uint8_t access)
{
  fill(table, name, BOUND_VAR_FLOAT, address_of(var), access | VAR_ACCESS_ABSOLUTE, "float", sizeof(*var));
}
void bind_script_var(const PivonObject &table, const char *name, bool *var, uint8_t access)
{
  fill(table, name, BOUND_VAR_BOOL, address_of(var), access | VAR_ACCESS_ABSOLUTE, "bool", sizeof(*var));
}
void bind_script_var(const PivonObject &table, const char *name, ScriptStringVarBase *var, uint8_t access)
{
  // The size counts the capacity byte, the text and the terminator, so capacity 16 gives 18.
  fill(table, name, BOUND_VAR_STRING_BUFFER, address_of(var), access | VAR_ACCESS_ABSOLUTE, "string",
    uint16_t(var->capacity + 2));
}
void bind_script_const(const PivonObject &table, const char *name, int32_t value)
{
  fill(table, name, BOUND_VAR_INT, uint64_t(uint32_t(value)), VAR_ACCESS_CONSTANT, "int", sizeof(value));
}
void bind_script_const(const PivonObject &table, const char *name, float value)
{
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  fill(table, name, BOUND_VAR_FLOAT, bits, VAR_ACCESS_CONSTANT, "float", sizeof(value));
}
void bind_script_const(const PivonObject &table, const char *name, bool value)
{
  fill(table, name, BOUND_VAR_BOOL, value ? 1 : 0, VAR_ACCESS_CONSTANT, "bool", 1);
}
void bind_script_const(const PivonObject &table, const char *name, const char *value)
{
  fill(table, name, BOUND_VAR_CONST_STRING, address_of(value), VAR_ACCESS_CONSTANT, "string", sizeof(value));
}
void bind_script_const(const PivonObject &table, const char *name, PVUserPointer value)
{
  fill(table, name, BOUND_VAR_USER_POINTER, address_of(value), VAR_ACCESS_CONSTANT, "pointer", sizeof(value));
}
