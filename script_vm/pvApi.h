// The host API of the VM: lifecycle, threads, host pointers, the value stack, pushes and
// reads. Every function takes the thread first; values travel over that thread's stack.
//
// Stack indices: a negative index counts from the top (-1 is the top value); a positive
// index n is frame slot n (1 is `this` in a native function); 0 is the slot just below the
// frame. Debug builds stop with a message naming the index when it lies outside the frame.
//
// Pushes grow the stack when it is full, so a native may push any number of values. Growth
// is impossible while a metamethod runs on the thread (callers hold slots of the stack): a
// push beyond the capacity there stops the program with a message instead of writing past
// the stack.
#pragma once

#include "script_vm/pvVM.h"

typedef PVVM *HPIVONVM;
typedef PVObject HPVOBJECT;
typedef float PVFloat;
typedef int64_t PVBool;
typedef void *PVUserPointer;

// Lifecycle. pv_open and pv_close live with the shared state.
HPIVONVM pv_newthread(HPIVONVM friendvm, PVInteger initialstacksize);
PVInteger pv_getvmstate(HPIVONVM v);
void pv_setforeignptr(HPIVONVM v, PVUserPointer p);
PVUserPointer pv_getforeignptr(HPIVONVM v);
void pv_setsharedforeignptr(HPIVONVM v, PVUserPointer p);
PVUserPointer pv_getsharedforeignptr(HPIVONVM v);
void pv_setvmreleasehook(HPIVONVM v, PVRELEASEHOOK hook);
PVRELEASEHOOK pv_getvmreleasehook(HPIVONVM v);
void pv_setsharedreleasehook(HPIVONVM v, PVRELEASEHOOK hook);
PVRELEASEHOOK pv_getsharedreleasehook(HPIVONVM v);

// Stack.
PVInteger pv_gettop(HPIVONVM v);
void pv_settop(HPIVONVM v, PVInteger newtop);
void pv_pop(HPIVONVM v, PVInteger n);
void pv_poptop(HPIVONVM v);
void pv_remove(HPIVONVM v, PVInteger idx);
void pv_push(HPIVONVM v, PVInteger idx);
void pv_move(HPIVONVM dest, HPIVONVM src, PVInteger idx);
PVRESULT pv_reservestack(HPIVONVM v, PVInteger n);
PVRESULT pv_getstackobj(HPIVONVM v, PVInteger idx, HPVOBJECT *po);

// Pushes: each pushes exactly one value.
void pv_pushnull(HPIVONVM v);
void pv_pushstring(HPIVONVM v, const char *s, PVInteger len);
void pv_pushinteger(HPIVONVM v, PVInteger n);
void pv_pushbool(HPIVONVM v, PVBool b);
void pv_pushfloat(HPIVONVM v, PVFloat f);
void pv_pushuserpointer(HPIVONVM v, PVUserPointer p);
void pv_pushthread(HPIVONVM v, HPIVONVM thread);
void pv_pushobject(HPIVONVM v, HPVOBJECT obj);
void pv_pushroottable(HPIVONVM v);
void pv_pushregistrytable(HPIVONVM v);
void pv_pushconsttable(HPIVONVM v);
PVRESULT pv_setroottable(HPIVONVM v);
PVRESULT pv_setconsttable(HPIVONVM v);

// Reads. None of them pops. A typed read that fails leaves its outputs defined: 0, false
// or null, and a size of 0.
PVObjectType pv_gettype(HPIVONVM v, PVInteger idx);
PVRESULT pv_typeof(HPIVONVM v, PVInteger idx);
PVRESULT pv_tostring(HPIVONVM v, PVInteger idx);
void pv_tobool(HPIVONVM v, PVInteger idx, PVBool *b);
PVRESULT pv_getinteger(HPIVONVM v, PVInteger idx, PVInteger *i);
PVRESULT pv_getfloat(HPIVONVM v, PVInteger idx, PVFloat *f);
PVRESULT pv_getbool(HPIVONVM v, PVInteger idx, PVBool *b);
PVRESULT pv_getstring(HPIVONVM v, PVInteger idx, const char **c);
PVRESULT pv_getstringandsize(HPIVONVM v, PVInteger idx, const char **c, PVInteger *size);
PVRESULT pv_getthread(HPIVONVM v, PVInteger idx, HPIVONVM *thread);
PVRESULT pv_getuserpointer(HPIVONVM v, PVInteger idx, PVUserPointer *p);
PVInteger pv_getsize(HPIVONVM v, PVInteger idx);
PVInteger pv_gethash(HPIVONVM v, PVInteger idx);
PVInteger pv_cmp(HPIVONVM v);

// Typed fetch: the slot when its type tag is exactly the expected one (*o is then the
// slot), else an error naming both types (*o is then null).
PVRESULT pv_gettypedarg(HPIVONVM v, PVInteger idx, PVObjectType type, PVObject **o);
PVRESULT pv_raiseunexpectedtype(HPIVONVM v, PVObjectType type);

// Plain handle accessors.
void pv_resetobject(HPVOBJECT *po);
const char *pv_objtostring(const HPVOBJECT *o);
PVInteger pv_objtointeger(const HPVOBJECT *o);
PVFloat pv_objtofloat(const HPVOBJECT *o);
PVBool pv_objtobool(const HPVOBJECT *o);
PVUserPointer pv_objtouserpointer(const HPVOBJECT *o);

// Objects ---------------------------------------------------------------------------------
// Creation pushes the new object. Negative sizes are refused with an error and push nothing.
void pv_newtable(HPIVONVM v);
PVRESULT pv_newtableex(HPIVONVM v, PVInteger initialcapacity);
PVRESULT pv_newarray(HPIVONVM v, PVInteger size);
// The payload (zeroed, 8-byte aligned), or null for a negative size.
PVUserPointer pv_newuserdata(HPIVONVM v, PVInteger size);
PVRESULT pv_newclass(HPIVONVM v, PVBool hasbase);
PVRESULT pv_newclosure(HPIVONVM v, PVFUNCTION func, PVInteger nfreevars);
PVRESULT pv_createinstance(HPIVONVM v, PVInteger idx);

// Arrays.
PVRESULT pv_arrayappend(HPIVONVM v, PVInteger idx);
PVRESULT pv_arraypop(HPIVONVM v, PVInteger idx, PVBool pushval);
PVRESULT pv_arrayresize(HPIVONVM v, PVInteger idx, PVInteger newsize);
PVRESULT pv_arrayreverse(HPIVONVM v, PVInteger idx);
PVRESULT pv_arrayremove(HPIVONVM v, PVInteger idx, PVInteger itemidx);
PVRESULT pv_arrayinsert(HPIVONVM v, PVInteger idx, PVInteger destpos);
PVRESULT pv_clear(HPIVONVM v, PVInteger idx);

// Slots: the key (and value) on the top, the container at idx.
PVRESULT pv_newslot(HPIVONVM v, PVInteger idx, PVBool bstatic);
PVRESULT pv_set(HPIVONVM v, PVInteger idx);
PVRESULT pv_rawset(HPIVONVM v, PVInteger idx);
PVRESULT pv_get(HPIVONVM v, PVInteger idx);
PVRESULT pv_tryget(HPIVONVM v, PVInteger idx);
PVRESULT pv_rawget(HPIVONVM v, PVInteger idx);
PVRESULT pv_rawtryget(HPIVONVM v, PVInteger idx);
PVRESULT pv_deleteslot(HPIVONVM v, PVInteger idx, PVBool pushval);
// Class members: key and value are popped whether the definition succeeds or not.
PVRESULT pv_newmember(HPIVONVM v, PVInteger idx, PVBool bstatic);
PVRESULT pv_rawnewmember(HPIVONVM v, PVInteger idx, PVBool bstatic);
PVRESULT pv_rawdeleteslot(HPIVONVM v, PVInteger idx, PVBool pushval);

// Freezing: pushes a copy of the handle through which writes fail.
PVRESULT pv_freeze(HPIVONVM v, PVInteger idx);

// Native closures and closures.
constexpr PVInteger PV_MATCHTYPEMASKSTRING = -99999;
PVRESULT pv_setparamscheck(HPIVONVM v, PVInteger nparamscheck, const char *typemask);
PVRESULT pv_setnativeclosurename(HPIVONVM v, PVInteger idx, const char *name);
PVRESULT pv_getclosureinfo(HPIVONVM v, PVInteger idx, PVInteger *nparams, PVInteger *nfreevars);
PVRESULT pv_getclosurename(HPIVONVM v, PVInteger idx);

// Delegates.
PVRESULT pv_setdelegate(HPIVONVM v, PVInteger idx);
PVRESULT pv_getdelegate(HPIVONVM v, PVInteger idx);
PVRESULT pv_getdefaultdelegate(HPIVONVM v, PVObjectType type);

// Classes, instances, type tags, userdata and release hooks. Failing reads leave their
// outputs null.
PVBool pv_instanceof(HPIVONVM v);
PVRESULT pv_getbase(HPIVONVM v, PVInteger idx);
PVRESULT pv_getclass(HPIVONVM v, PVInteger idx);
PVRESULT pv_setclassudsize(HPIVONVM v, PVInteger idx, PVInteger udsize);
PVRESULT pv_setinstanceup(HPIVONVM v, PVInteger idx, PVUserPointer p);
PVRESULT pv_getinstanceup(HPIVONVM v, PVInteger idx, PVUserPointer *p, PVUserPointer typetag);
PVRESULT pv_settypetag(HPIVONVM v, PVInteger idx, PVUserPointer typetag);
PVRESULT pv_gettypetag(HPIVONVM v, PVInteger idx, PVUserPointer *typetag);
PVRESULT pv_getobjtypetag(const HPVOBJECT *o, PVUserPointer *typetag);
PVRESULT pv_getuserdata(HPIVONVM v, PVInteger idx, PVUserPointer *p, PVUserPointer *typetag);
void pv_setreleasehook(HPIVONVM v, PVInteger idx, PVRELEASEHOOK hook);
PVRELEASEHOOK pv_getreleasehook(HPIVONVM v, PVInteger idx);

// Weak references and cloning.
void pv_weakref(HPIVONVM v, PVInteger idx);
PVRESULT pv_getweakrefval(HPIVONVM v, PVInteger idx);
PVRESULT pv_clone(HPIVONVM v, PVInteger idx);

// Environments, roots and free variables of closures.
PVRESULT pv_bindenv(HPIVONVM v, PVInteger idx);
PVRESULT pv_setclosureroot(HPIVONVM v, PVInteger idx);
PVRESULT pv_getclosureroot(HPIVONVM v, PVInteger idx);
// Pushes free variable n and answers its name ("@NATIVE" for a native closure); null and
// nothing pushed when there is no such variable.
const char *pv_getfreevariable(HPIVONVM v, PVInteger idx, PVInteger n);
PVRESULT pv_setfreevariable(HPIVONVM v, PVInteger idx, PVInteger n);

// Member handles: a class member addressed without a name lookup.
struct HPVMEMBERHANDLE
{
  bool _static;
  PVInteger _index;
};
PVRESULT pv_getmemberhandle(HPIVONVM v, PVInteger idx, HPVMEMBERHANDLE *handle);
PVRESULT pv_getbyhandle(HPIVONVM v, PVInteger idx, const HPVMEMBERHANDLE *handle);
PVRESULT pv_setbyhandle(HPIVONVM v, PVInteger idx, const HPVMEMBERHANDLE *handle);

// Iteration: container at idx, iterator state on the top (null to start). Pushes key and
// value; fails without an error at the end.
PVRESULT pv_next(HPIVONVM v, PVInteger idx);

// Handles without the stack.
PVBool pv_objistrue(HPIVONVM v, const HPVOBJECT *o);
PVBool pv_objequal(HPIVONVM v, const HPVOBJECT *a, const HPVOBJECT *b, PVInteger *res);
PVRESULT pv_objgetuserdata(HPIVONVM v, const HPVOBJECT *o, PVUserPointer *p, PVUserPointer *typetag);

// Host references: a handle kept by the host outlives the stack while it holds one.
void pv_addref(HPIVONVM v, const HPVOBJECT *po);
// True when the last host reference went (and always for values that are not counted).
PVBool pv_release(HPIVONVM v, const HPVOBJECT *po);
// The host reference count; looking it up never pins the value.
PVInteger pv_getrefcount(HPIVONVM v, const HPVOBJECT *po);
// The object's own reference count (0 for values that are not counted).
PVInteger pv_getvmrefcount(HPIVONVM v, const HPVOBJECT *po);
