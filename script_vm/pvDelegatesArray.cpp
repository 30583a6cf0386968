// The default delegate of arrays: methods every array answers without holding them.
#include "script_vm/pvApi.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvApiStack.h"
#include "script_vm/pvArray.h"
#include "script_vm/pvContainerDelegates.h"
#include "script_vm/pvTable.h"

using namespace pv_delegate;

namespace
{
inline PVArray *self_array(PVVM *v) { return arg(v, 1)._unVal.pArray; }

// The integer value of a number argument (a float is truncated).
inline int64_t number_arg(const PVObject &o)
{
  return o._type == OT_INTEGER ? o._unVal.nInteger : pv_float_to_int(o._unVal.fFloat);
}
inline bool is_number(const PVObject &o) { return o._type == OT_INTEGER || o._type == OT_FLOAT; }

int64_t answer_self(PVVM *v)
{
  pv_push(v, 1);
  return 1;
}

int64_t array_len(PVVM *v)
{
  pv_pushinteger(v, pv_getsize(v, 1));
  return 1;
}

int64_t array_append(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  PVArray *a = self_array(v);
  int64_t n = nargs(v);
  // Room for several values at once; the buffer still grows geometrically (an exact reserve
  // for each call would copy the whole array on every append).
  const uint64_t need = a->Size() + uint64_t(n - 1);
  const bool reserve = need > a->_values.capacity() && n > 2;
  const uint64_t target = reserve && need < 2 * a->Size() ? 2 * a->Size() : need;
  if (!a->_values.fits(target))
    return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
  if (reserve)
    a->Reserve(int64_t(target));
  for (int64_t i = 2; i <= n; i++)
    a->Append(arg(v, i));
  return answer_self(v);
}

int64_t array_extend(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  for (int64_t i = 2; i <= nargs(v); i++)
    if (arg(v, i)._type != OT_ARRAY)
      return fail(v, "only arrays can be used to extend array");
  PVArray *a = self_array(v);
  uint64_t total = a->Size();
  for (int64_t i = 2; i <= nargs(v); i++)
    total += arg(v, i)._unVal.pArray->Size();
  if (!a->_values.fits(total))
    return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
  for (int64_t i = 2; i <= nargs(v); i++)
    a->Extend(arg(v, i)._unVal.pArray);
  return answer_self(v);
}

int64_t array_pop(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  return pv_arraypop(v, 1, 1) < 0 ? -1 : 1;
}

int64_t array_top(PVVM *v)
{
  PVArray *a = self_array(v);
  PVObjectPtr val;
  if (!a->Get(int64_t(a->Size()) - 1, val))
    return fail(v, "top() on a empty array");
  pv_pushobject(v, val);
  return 1;
}

int64_t array_insert(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  PVArray *a = self_array(v);
  int64_t idx = number_arg(arg(v, 2));
  if (!a->_values.fits(a->Size() + 1))
    return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
  if (idx < 0 || uint64_t(idx) > a->Size() || !a->Insert(idx, arg(v, 3)))
    return fail(v, "index out of range");
  return answer_self(v);
}

int64_t array_remove(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  const PVObjectPtr &i = arg(v, 2);
  if (!is_number(i))
    return fail(v, "wrong type");
  PVArray *a = self_array(v);
  int64_t idx = number_arg(i);
  PVObjectPtr val;
  if (!a->Get(idx, val))
    return fail(v, "idx out of range");
  a->Remove(idx);
  pv_pushobject(v, val);
  return 1;
}

int64_t array_resize(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  const PVObjectPtr &s = arg(v, 2);
  if (!is_number(s))
    return fail(v, "size must be a number");
  int64_t size = number_arg(s);
  if (size < 0)
    return fail(v, "resizing to negative length");
  if (!self_array(v)->_values.fits(uint64_t(size)))
    return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
  PVObjectPtr fill;
  if (nargs(v) > 2)
    fill = arg(v, 3);
  PVArray *a = self_array(v);
  a->Resize(size, fill);
  a->_values.shrink_if_needed();
  return answer_self(v);
}

int64_t array_reverse(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)) || pv_arrayreverse(v, 1) < 0)
    return -1;
  return answer_self(v);
}

int64_t array_slice(PVVM *v)
{
  PVArray *a = self_array(v);
  int64_t size = int64_t(a->Size());
  int64_t start = nargs(v) > 1 ? number_arg(arg(v, 2)) : 0;
  int64_t end = nargs(v) > 2 ? number_arg(arg(v, 3)) : size;
  if (start < 0)
    start += size;
  if (end < 0)
    end += size;
  start = start < 0 ? 0 : start > size ? size : start;
  end = end < 0 ? 0 : end > size ? size : end;
  PVArray *out = PVArray::Create(v->_ss, 0);
  PVObjectPtr hold(out);
  if (size > 0 && start < end)
  {
    if (!v->CheckItems(end - start, sizeof(PVObjectPtr)))
      return -1;
    out->Reserve(end - start);
    PVObjectPtr val;
    for (int64_t i = start; i < end; i++)
    {
      a->Get(i, val);
      out->Append(val);
    }
  }
  pv_pushobject(v, hold);
  return 1;
}

// map (keep = true) and apply (keep = false) walk the elements present at the start.
int64_t map_elements(PVVM *v, bool keep)
{
  if (!keep && refuse_frozen(v, arg(v, 1)))
    return -1;
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), val, res;
  PVArray *a = self._unVal.pArray;
  int64_t size = int64_t(a->Size());
  PVArray *out = keep ? PVArray::Create(v->_ss, 0) : nullptr;
  PVObjectPtr hold;
  if (out)
  {
    hold = PVObjectPtr(out);
    if (!v->CheckItems(size, sizeof(PVObjectPtr)))
      return -1;
    out->Reserve(size ? size : 4);
  }
  int64_t np = callback_params(f, 4);
  for (int64_t i = 0; i < size; i++)
  {
    a->Get(i, val); // past a shrunken end the element read last is passed again
    if (!call_element(v, f, np, self, PVObjectPtr(i), val, res))
    {
      if (keep && v->_lasterror._type == OT_NULL)
        continue;
      return -1;
    }
    if (keep)
      out->Append(res);
    else
      a->Set(i, res);
  }
  if (!keep)
    return answer_self(v);
  out->_values.shrink_if_needed();
  pv_pushobject(v, hold);
  return 1;
}

int64_t array_map(PVVM *v) { return map_elements(v, true); }
int64_t array_apply(PVVM *v) { return map_elements(v, false); }

int64_t array_filter(PVVM *v)
{
  PVObjectPtr self = arg(v, 1), f = arg(v, 2), val, res;
  PVArray *a = self._unVal.pArray;
  PVArray *out = PVArray::Create(v->_ss, 0);
  PVObjectPtr hold(out);
  int64_t np = callback_params(f, 4);
  for (int64_t i = 0; a->Get(i, val); i++)
  {
    if (!call_element(v, f, np, self, PVObjectPtr(i), val, res))
      return -1;
    if (!PVVM::IsFalse(res))
    {
      if (!out->_values.fits(out->Size() + 1))
        return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
      out->Append(val);
    }
  }
  pv_pushobject(v, hold);
  return 1;
}

// Index of the first element equal to argument 2, or -1.
int64_t find_equal(PVVM *v)
{
  PVArray *a = self_array(v);
  PVObjectPtr val;
  for (int64_t i = 0; a->Get(i, val); i++)
  {
    bool eq = false;
    if (v->IsEqual(val, arg(v, 2), eq) && eq)
      return i;
  }
  return -1;
}

int64_t array_indexof(PVVM *v)
{
  int64_t i = find_equal(v);
  if (i < 0)
    return 0;
  pv_pushinteger(v, i);
  return 1;
}

int64_t array_contains(PVVM *v)
{
  pv_pushbool(v, find_equal(v) >= 0);
  return 1;
}

int64_t array_totable(PVVM *v)
{
  PVArray *a = self_array(v);
  if (!v->CheckMemory(PVTable::NodeBytesFor(int64_t(a->Size()))))
    return -1;
  PVObjectPtr out(PVTable::Create(v->_ss, int64_t(a->Size())));
  PVObjectPtr pair, key, val;
  for (int64_t i = 0; a->Get(i, pair); i++)
  {
    if (pair._type != OT_ARRAY || pair._unVal.pArray->Size() < 2)
      return fail(v, "totable() expected array of pairs [[key, value], ...]");
    pair._unVal.pArray->Get(0, key);
    pair._unVal.pArray->Get(1, val);
    if (key._type == OT_NULL)
      return fail(v, "null key");
    out._unVal.pTable->NewSlot(key, val);
  }
  pv_pushobject(v, out);
  return 1;
}

int64_t array_replace(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  PVArray *a = self_array(v);
  PVObjectPtr other = arg(v, 2);
  const PVArray *src = other._unVal.pArray;
  if (src != a)
  {
    uint64_t n = src->Size();
    if (!a->_values.fits(n))
      return fail(v, PV_MSG_NOT_ENOUGH_MEMORY);
    a->Resize(int64_t(n), PVObjectPtr());
    for (uint64_t i = 0; i < n; i++)
      a->_values[i] = src->_values[i];
    a->_values.shrink_if_needed();
  }
  return answer_self(v);
}

// A read hint for the cache; the compiler keeps it (a plain __builtin_prefetch may be
// dropped as dead code).
inline void pv_prefetch(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Heap sort of an array with the script's ordering or a compare function.
struct ArraySorter
{
  PVVM *v;
  PVArray *a;
  PVObjectPtr cmp;
  uint64_t size;
  const PVObjectPtr *block;
  // Stack index of the compare function's first argument slot (this, then a and b); the
  // compare function itself sits just below it for the whole sort.
  int64_t argbase = 0;
  PVObjectPtr out;

  // Elements i and j ordered: the interpreter's comparison without a compare function, else
  // the compare function called as pv_call would (root table as this, a and b, result kept,
  // no error handler) but straight through the interpreter's call path: its arguments are
  // written into the three slots above the sort's stack top, which the sort set aside.
  bool compare(int64_t i, int64_t j, int64_t &res)
  {
    PVObjectPtr *vals = a->_values._vals;
    const PVObject &x = pv_deref_weak(vals[i]); // weak references compare as their targets
    const PVObject &y = pv_deref_weak(vals[j]);
    if (cmp._type == OT_NULL)
      return v->Compare(x, y, res);
    // A call may have grown (moved) the stack: take the slots afresh each time.
    PVObjectPtr *args = &v->_stack[uint64_t(argbase)];
    args[0] = v->_roottable;
    args[1] = x;
    args[2] = y;
    v->_top = argbase + 3;
    bool called = cmp._type == OT_CLOSURE ? v->Execute(cmp, 3, argbase, out, false) : v->Call(cmp, 3, argbase, out, false);
    if (!called)
    {
      if (v->_lasterror._type != OT_STRING)
        v->RaiseError("compare func failed");
      return false;
    }
    switch (out._type)
    {
      case OT_INTEGER: res = out._unVal.nInteger; break;
      case OT_FLOAT: res = pv_float_to_int(out._unVal.fFloat); break;
      case OT_BOOL: res = out._unVal.nInteger ? 1 : 0; break;
      default: v->RaiseError("numeric value expected as return value of the compare function"); return false;
    }
    if (a->Size() != size || a->_values._vals != block)
    {
      v->RaiseError("array resized during sort operation");
      return false;
    }
    return true;
  }

  // Exchanges two elements: the values move bit for bit, no reference count changes.
  void swap(int64_t i, int64_t j)
  {
    PVObject *vals = a->_values._vals;
    PVObject t = vals[i];
    vals[i] = vals[j];
    vals[j] = t;
  }

  // The elements two and three levels below `root`: whichever child wins, its children are
  // among them. A heap walk jumps through the array, so on a large array nearly every read
  // of a child would miss the cache; asking for them one level early, while the compare
  // function of this level runs, hides that wait. Only reads are hinted, nothing else changes.
  void prefetch_below(int64_t root, int64_t bottom) const
  {
    const PVObjectPtr *vals = a->_values._vals;
    int64_t first = root * 4;
    if (first > bottom)
      return;
    pv_prefetch(vals + first);
    pv_prefetch(vals + (first + 3 < bottom ? first + 3 : bottom));
    first = root * 8;
    if (first > bottom)
      return;
    pv_prefetch(vals + first);
    pv_prefetch(vals + (first + 7 < bottom ? first + 7 : bottom));
  }

  bool sift_down(int64_t root, int64_t bottom)
  {
    while (root * 2 <= bottom)
    {
      prefetch_below(root, bottom);
      int64_t c = root * 2, maxchild = c, r;
      if (c != bottom)
      {
        if (!compare(c, c + 1, r))
          return false;
        maxchild = r > 0 ? c : c + 1;
      }
      if (!compare(root, maxchild, r))
        return false;
      if (r >= 0)
        return true;
      if (maxchild == root)
      {
        v->RaiseError("inconsistent compare function");
        return false;
      }
      swap(root, maxchild);
      root = maxchild;
    }
    return true;
  }

  bool sort()
  {
    int64_t n = int64_t(size);
    for (int64_t i = n / 2; i >= 0; i--)
      if (!sift_down(i, n - 1))
        return false;
    for (int64_t i = n - 1; i >= 1; i--)
    {
      swap(0, i);
      if (!sift_down(0, i - 1))
        return false;
    }
    return true;
  }
};

int64_t array_sort(PVVM *v)
{
  if (refuse_frozen(v, arg(v, 1)))
    return -1;
  PVArray *a = self_array(v);
  PVObjectPtr hold(arg(v, 1));
  if (a->Size() < 2)
    return answer_self(v);
  ArraySorter s{v, a, nargs(v) > 1 ? arg(v, 2) : PVObjectPtr(), a->Size(), a->_values._vals, 0, PVObjectPtr()};
  PVInteger top = pv_gettop(v);
  if (s.cmp._type != OT_NULL)
  {
    pv_pushobject(v, s.cmp);
    pv_api::ensure_room(v, 3);
    s.argbase = v->_top;
  }
  bool ok = s.sort();
  pv_settop(v, top);
  if (!ok)
    return -1;
  return answer_self(v);
}
} // namespace

const PVRegFunction pv_array_delegate_funcs[] = {
  {"len", array_len, 1, "a"},
  {"append", array_append, -2, "a"},
  {"extend", array_extend, -2, "aaaaaaaa"},
  {"pop", array_pop, 1, "a"},
  {"top", array_top, 1, "a"},
  {"insert", array_insert, 3, "an"},
  {"remove", array_remove, 2, "an"},
  {"resize", array_resize, -2, "an"},
  {"reverse", array_reverse, 1, "a"},
  {"sort", array_sort, -1, "ac"},
  {"slice", array_slice, -1, "ann"},
  {"weakref", pv_delegate::weakref, 1, nullptr},
  {"tostring", pv_delegate::tostring, 1, "."},
  {"clear", pv_delegate::clear, 1, "."},
  {"map", array_map, 2, "ac"},
  {"apply", array_apply, 2, "ac"},
  {"reduce", pv_delegate::reduce, -2, "ac."},
  {"filter", array_filter, 2, "ac"},
  {"indexof", array_indexof, 2, "a."},
  {"contains", array_contains, 2, "a."},
  {"each", pv_delegate::each, 2, "ac"},
  {"findindex", pv_delegate::findindex, 2, "ac"},
  {"findvalue", pv_delegate::findvalue, -2, "ac."},
  {"totable", array_totable, 1, "a"},
  {"replace", array_replace, 2, "aa"},
  {nullptr, nullptr, 0, nullptr},
};
