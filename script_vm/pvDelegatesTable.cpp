// The default delegate of tables: methods every table answers without holding them.
#include "script_vm/pvApi.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvClass.h"
#include "script_vm/pvContainerDelegates.h"
#include "script_vm/pvTable.h"

using namespace pv_delegate;

namespace
{
int64_t table_len(PVVM *v)
{
  pv_pushinteger(v, pv_getsize(v, 1));
  return 1;
}

int64_t table_rawdelete(PVVM *v)
{
  pv_push(v, 2);
  return pv_rawdeleteslot(v, 1, 1) < 0 ? -1 : 1;
}

int64_t table_setdelegate(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  pv_push(v, 2);
  if (pv_setdelegate(v, 1) < 0)
    return -1;
  pv_push(v, 1);
  return 1;
}

int64_t table_getdelegate(PVVM *v) { return pv_getdelegate(v, 1) < 0 ? -1 : 1; }

// The function-information table of the table's `_call` metamethod (found through its
// delegate), or null. The table itself comes from the function delegate's getfuncinfos, so
// every kind describes a callable the same way.
int64_t table_getfuncinfos(PVVM *v)
{
  PVObjectPtr callable;
  if (!v->GetMetaMethodOf(arg(v, 1), MT_CALL, callable))
    return 0;
  PVInteger top = pv_gettop(v);
  pv_getdefaultdelegate(v, OT_CLOSURE);
  pv_pushstring(v, "getfuncinfos", -1);
  if (pv_rawget(v, -2) < 0)
  {
    pv_settop(v, top);
    return -1;
  }
  pv_pushobject(v, callable);
  if (pv_call(v, 1, 1, 1) < 0)
  {
    pv_settop(v, top);
    return -1;
  }
  return 1;
}

// Whether a new key fits in the table that map and filter build (false with "not enough
// memory" raised when its node array would have to grow past the memory budget).
bool room_for_key(PVVM *v, const PVObjectPtr &out)
{
  const uint64_t grow = out._unVal.pTable->GrowthBytes();
  return grow == 0 || v->CheckMemory(grow);
}

int64_t table_map(PVVM *v)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), pos, key, val, res;
  PVTable *src = self._unVal.pTable;
  if (!v->CheckMemory(PVTable::NodeBytesFor(src->CountUsed())))
    return -1;
  PVObjectPtr out(PVTable::Create(v->_ss, src->CountUsed()));
  int64_t np = callback_params(f, 4);
  while (next_entry(self, pos, key, val))
  {
    if (call_element(v, f, np, self, key, val, res))
    {
      if (!room_for_key(v, out))
        return -1;
      out._unVal.pTable->NewSlot(key, res);
    }
    else if (v->_lasterror._type != OT_NULL)
      return -1;
  }
  pv_pushobject(v, out);
  return 1;
}

int64_t table_filter(PVVM *v)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), pos, key, val, res;
  PVObjectPtr out(PVTable::Create(v->_ss, 0));
  int64_t np = callback_params(f, 4);
  while (next_entry(self, pos, key, val))
  {
    if (!call_element(v, f, np, self, key, val, res))
      return -1;
    if (!PVVM::IsFalse(res))
    {
      if (!room_for_key(v, out))
        return -1;
      out._unVal.pTable->NewSlot(key, val);
    }
  }
  pv_pushobject(v, out);
  return 1;
}

// Builds an array of the table's keys (what 0), values (1) or [key, value] pairs (2).
int64_t table_list(PVVM *v, int what)
{
  PVObjectPtr self = arg(v, 1), pos, key, val;
  PVArray *a = PVArray::Create(v->_ss, 0);
  PVObjectPtr out(a);
  // A pair is an array of its own besides its slot.
  const uint64_t item = sizeof(PVObjectPtr) + (what == 2 ? sizeof(PVArray) + 2 * sizeof(PVObjectPtr) : 0);
  if (!v->CheckItems(self._unVal.pTable->CountUsed(), item))
    return -1;
  a->Reserve(self._unVal.pTable->CountUsed());
  while (next_entry(self, pos, key, val))
  {
    if (what == 0)
      a->Append(key);
    else if (what == 1)
      a->Append(val);
    else
    {
      PVArray *pair = PVArray::Create(v->_ss, 2);
      PVObjectPtr hold(pair);
      pair->Set(0, key);
      pair->Set(1, val);
      a->Append(hold);
    }
  }
  pv_pushobject(v, out);
  return 1;
}

int64_t table_keys(PVVM *v) { return table_list(v, 0); }
int64_t table_values(PVVM *v) { return table_list(v, 1); }
int64_t table_topairs(PVVM *v) { return table_list(v, 2); }

constexpr int64_t source_mask = int64_t((OT_TABLE | OT_CLASS | OT_INSTANCE) & 0xFFFFFFu);

bool is_source(const PVObject &o) { return o._type == OT_TABLE || o._type == OT_CLASS || o._type == OT_INSTANCE; }

// Copies every slot of the source at stack index src into the table or class at dst.
bool copy_slots(PVVM *v, PVInteger dst, PVInteger src)
{
  PVObjectPtr source = arg(v, src);
  if (!is_source(source))
  {
    v->RaiseParamTypeError(src - 1, source_mask, source._type); // numbered as the interpreter does
    return false;
  }
  PVInteger top = pv_gettop(v);
  pv_pushnull(v);
  while (pv_next(v, src) == PV_OK)
  {
    if (pv_gettype(v, -2) == OT_NULL)
    {
      pv_settop(v, top);
      fail(v, "null key");
      return false;
    }
    if (pv_newslot(v, dst, 0) < 0)
    {
      pv_settop(v, top);
      return false;
    }
  }
  pv_settop(v, top);
  return true;
}

} // namespace

int64_t pv_delegate::rawget(PVVM *v)
{
  pv_push(v, 2);
  return pv_rawget(v, 1) < 0 ? -1 : 1;
}

int64_t pv_delegate::rawset(PVVM *v)
{
  pv_push(v, 2);
  pv_push(v, 3);
  if (pv_rawset(v, 1) < 0)
    return -1;
  pv_push(v, 1);
  return 1;
}

int64_t pv_delegate::rawin(PVVM *v)
{
  pv_push(v, 2);
  bool found = pv_rawget(v, 1) == PV_OK;
  if (!found)
    pv_reseterror(v);
  pv_pushbool(v, found);
  return 1;
}

int64_t pv_delegate::update(PVVM *v)
{
  if (arg(v, 1)._flags & PVOBJ_FLAG_IMMUTABLE)
    return fail(v, "Cannot update immutable object");
  for (int64_t i = 2; i <= nargs(v); i++)
    if (!copy_slots(v, 1, i))
      return -1;
  pv_push(v, 1);
  return 1;
}

int64_t pv_delegate::merge(PVVM *v)
{
  const PVObjectPtr &self = arg(v, 1);
  if (self._type == OT_CLASS)
    pv_newclass(v, 0);
  else if (self._type == OT_TABLE)
    pv_newtableex(v, self._unVal.pTable->CountUsed());
  else
    return fail(v, "merge() only works on tables and classes");
  PVInteger dst = pv_gettop(v);
  for (int64_t i = 1; i < dst; i++)
    if (!copy_slots(v, dst, i))
      return -1;
  return 1;
}

// Shared by tables and arrays: the walk order is the container's own.
int64_t pv_delegate::reduce(PVVM *v)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), pos, key, val, acc, res;
  int64_t np = callback_params(f, 5);
  bool have = nargs(v) > 2;
  if (have)
    acc = arg(v, 3);
  // An array is walked over the elements present at the start.
  int64_t limit = self._type == OT_ARRAY ? int64_t(self._unVal.pArray->Size()) : INT64_MAX;
  while (next_entry(self, pos, key, val) && pos._unVal.nInteger <= limit)
  {
    if (!have)
    {
      acc = val;
      have = true;
      continue;
    }
    if (!call_reduce(v, f, np, self, acc, key, val, res))
      return -1;
    acc = res;
  }
  pv_pushobject(v, acc);
  return 1;
}

const PVRegFunction pv_table_delegate_funcs[] = {
  {"len", table_len, 1, "t"},
  {"rawget", pv_delegate::rawget, 2, "t"},
  {"rawset", pv_delegate::rawset, 3, "t"},
  {"rawdelete", table_rawdelete, 2, "t"},
  {"rawin", pv_delegate::rawin, 2, "t"},
  {"weakref", pv_delegate::weakref, 1, nullptr},
  {"tostring", pv_delegate::tostring, 1, "."},
  {"clear", pv_delegate::clear, 1, "."},
  {"setdelegate", table_setdelegate, 2, ".t|o"},
  {"getdelegate", table_getdelegate, 1, "."},
  {"map", table_map, 2, "tc"},
  {"filter", table_filter, 2, "tc"},
  {"reduce", pv_delegate::reduce, -2, "tc"},
  {"getfuncinfos", table_getfuncinfos, 1, "t"},
  {"each", pv_delegate::each, 2, "tc"},
  {"findindex", pv_delegate::findindex, 2, "tc"},
  {"findvalue", pv_delegate::findvalue, -2, "tc."},
  {"keys", table_keys, 1, "t"},
  {"values", table_values, 1, "t"},
  {"__update", pv_delegate::update, -2, "t|yt|y|x"},
  {"__merge", pv_delegate::merge, -2, "t|yt|y|x"},
  {"topairs", table_topairs, 1, "t"},
  {nullptr, nullptr, 0, nullptr},
};
