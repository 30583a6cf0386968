// Bound variables: host variables and constants that scripts read and write as slots of a
// table or members of a bound class.
//
// Each variable has a record (BoundVarInfo) stored as userdata under "_v" + its name in the
// table or class that owns it; "_set" / "_get" metamethods find the record and write or read the
// host variable. Records are tagged with BOUND_VAR_RECORD_TYPETAG (only the host can tag
// userdata) and remember their owner: a record that a script copied into another table or
// class is refused ("Incorrect function argument"), so scripts cannot make the host write
// through a record they moved or forged.
//
// Binding a table variable:
//   prepare_bound_var_table(table);                   // once per table
//   BoundVarInfo &r = getBoundVarInfo(table, "speed");
//   r.type = BOUND_VAR_INT; r.value = uint64_t(uintptr_t(&speed)); r.access = VAR_ACCESS_ABSOLUTE;
//   r.typeName = "int"; r.size = sizeof(speed);
// or with the helpers bind_script_var / bind_script_const below.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"

#include <cstdint>

enum BoundVarType : int32_t
{
  BOUND_VAR_INT = 0,           // int32_t
  BOUND_VAR_FLOAT = 1,         // float
  BOUND_VAR_BOOL = 2,          // one byte
  BOUND_VAR_CONST_STRING = 3,  // constant zero-terminated text (with VAR_ACCESS_CONSTANT)
  BOUND_VAR_STRING_BUFFER = 4, // ScriptStringVarBase
  BOUND_VAR_USER_POINTER = 5,  // user pointer
  BOUND_VAR_INSTANCE = 6,      // a value of a bound class
};

enum : uint8_t
{
  VAR_ACCESS_READ_ONLY = 1,
  VAR_ACCESS_CONSTANT = 2, // the record's value is the constant itself
  VAR_ACCESS_ABSOLUTE = 4, // the record's value is the variable's address (not an offset)
};

// Copies an instance's native value into a variable of a bound class (destination, source).
typedef void (*BoundVarCopyFunc)(void *dst, const void *src);

struct BoundVarInfo
{
  // Class member: byte offset inside the native object; table variable or absolute member: the
  // address; constant: the value (integer, float bits in the low 32 bits, bool in bit 0, or a
  // text pointer).
  uint64_t value;
  uint64_t classTypeTag;       // type tag of the owning class (for the registering code)
  PVUserPointer varTypeTag;    // tag an instance assigned to an instance-typed variable must carry
  BoundVarCopyFunc copyFunc;   // for instance-typed variables
  const char *typeName;        // for messages; the script class name of instance-typed variables
  int32_t type;                // BoundVarType
  uint16_t size;               // the variable's size in bytes
  uint8_t access;              // VAR_ACCESS_* bits
  // Owner, set by getBoundVarInfo: the type tag (OT_TABLE or OT_CLASS) and identity of the table
  // or class that holds the record.
  uint32_t ownerType;
  uint64_t ownerId;
};

// A text variable with its capacity in the first byte, then the zero-terminated text.
struct ScriptStringVarBase
{
  uint8_t capacity;
  char text[1];
};
template <int N>
struct ScriptStringVar
{
  static_assert(N > 0 && N < 256, "capacity of a script text variable: 1 to 255");
  uint8_t capacity = N;
  char text[N + 1] = {};
  ScriptStringVarBase *base() { return reinterpret_cast<ScriptStringVarBase *>(this); }
  const char *str() const { return text; }
};

// The type tag of every bound-variable record userdata.
extern const PVUserPointer BOUND_VAR_RECORD_TYPETAG;

// The record "_v" + name (at most 255 name characters) owned by the table or class, created
// (zeroed, tagged, owned) when absent. Throws PivonError "Could not create UserData." when it
// cannot be made. The caller fills the fields from `value` to `access`.
BoundVarInfo &getBoundVarInfo(const PivonObject &owner, const char *name);
// The record "_v" + name held by the object (raw lookup) when it is a valid record of it
// (tagged and owned by the object, or for an instance by a class of its class chain); else null.
const BoundVarInfo *find_bound_var_record(const PivonObject &holder, const char *name);

// Gives the table a delegate with "_set" (typemask "sn|b|s") and "_get" ("s") unless its delegate
// already has "_set" (any earlier delegate is replaced).
void prepare_bound_var_table(const PivonObject &table);
// Gives a bound class "_set" ("sn|b|s|x") and "_get" ("s") for its member variables, unless it
// has "_set" already.
void prepare_bound_var_class(const PivonObject &cls);

// The metamethods (natives): "_set" / "_get" of a table's delegate and of a bound class.
PVInteger table_var_set_metamethod(HPIVONVM v);
PVInteger table_var_get_metamethod(HPIVONVM v);
PVInteger instance_var_set_metamethod(HPIVONVM v);
PVInteger instance_var_get_metamethod(HPIVONVM v);

// Writes argument 3 of the metamethod frame into the variable at addr and pushes the stored
// value (answers 1; 0 for instances, nothing pushed); -1 for values it cannot store. Throws
// PivonError for writes to constants and user pointers and for mismatched instances.
PVInteger setVar(HPIVONVM v, const BoundVarInfo &info, void *addr);
// Pushes the variable's value; 1, or -1 when it has none. Throws PivonError for invalid records.
PVInteger getVar(HPIVONVM v, const BoundVarInfo &info, void *addr);

// Helpers for table variables (prepare_bound_var_table first). The variable must outlive the VM
// or the table; access adds VAR_ACCESS_READ_ONLY to refuse script writes.
void bind_script_var(const PivonObject &table, const char *name, int32_t *var, uint8_t access = 0);
void bind_script_var(const PivonObject &table, const char *name, float *var, uint8_t access = 0);
void bind_script_var(const PivonObject &table, const char *name, bool *var, uint8_t access = 0);
void bind_script_var(const PivonObject &table, const char *name, ScriptStringVarBase *var, uint8_t access = 0);
void bind_script_const(const PivonObject &table, const char *name, int32_t value);
void bind_script_const(const PivonObject &table, const char *name, float value);
void bind_script_const(const PivonObject &table, const char *name, bool value);
// The text must outlive the VM.
void bind_script_const(const PivonObject &table, const char *name, const char *value);
void bind_script_const(const PivonObject &table, const char *name, PVUserPointer value);
