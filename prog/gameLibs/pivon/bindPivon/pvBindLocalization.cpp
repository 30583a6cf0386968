/*
 * Binds the localization lookups to the script VM: a root function `loc` that takes a key with an
 * optional default, case flag and named placeholder values, plus four plain functions placed in
 * the root table "orvek" or in the native module "orvek.localize". The two plain text lookups are
 * C functions called through one dispatcher template, whose closure carries the function's address
 * in a userdata free variable. Both registration functions leave the stack top as they found it.
 */
#include "prog/gameLibs/pivon/bindPivon/pvBindLocalization.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/pvModules/pvModuleManager.h"

#include "prog/engine2/coreUtil/localization/locLanguage.h"
#include "prog/engine2/coreUtil/localization/locPlaceholders.h"
#include "prog/engine2/coreUtil/localization/locTable.h"
#include "script_vm/pvApiCall.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
typedef const char *(*LocTextFn1)(const char *);
typedef const char *(*LocTextFn2)(const char *, const char *);

// Raises "Wrong argument type" for a non-string argument at idx; the stack top is restored.
PVInteger wrong_argument(HPIVONVM v, PVInteger idx)
{
  // pv_typeof pushes the type's name, which is read from the top; the settop then drops it again.
  const PVInteger top = pv_gettop(v);
  std::string got = "unknown";
  const char *name = nullptr;
  if (pv_typeof(v, idx) >= 0 && pv_getstring(v, -1, &name) >= 0 && name)
    got = name;
  pv_settop(v, top);
  std::string msg = "Wrong argument type, expected 'string', got '" + got + "'";
  return pv_throwerror(v, msg.c_str());
}

// Pushes a text as a string, or null.
PVInteger push_text(HPIVONVM v, const char *text)
{
  if (text)
    pv_pushstring(v, text, -1);
  else
    pv_pushnull(v);
  return 1;
}

// Dispatchers of the plain C functions: the function's address is the payload of the userdata
// that is the closure's free variable (the last stack slot, after the arguments).
template <int N>
PVInteger loc_text_dispatcher(HPIVONVM v)
{
  // Slot 1 holds `this`, so the string arguments start at slot 2.
  const char *args[N];
  for (int i = 0; i < N; i++)
  {
    if (pv_gettype(v, 2 + i) != OT_STRING)
      return wrong_argument(v, 2 + i);
    pv_getstring(v, 2 + i, &args[i]);
  }
  PVUserPointer payload = nullptr;
  // The userdata free variable is pushed after the arguments, so it is always the top slot.
  if (pv_getuserdata(v, pv_gettop(v), &payload, nullptr) < 0 || !payload)
    return pv_throwerror(v, "localization function missing");
  void *fn = *(void **)payload;
  if constexpr (N == 1)
    return push_text(v, reinterpret_cast<LocTextFn1>(fn)(args[0]));
  else
    return push_text(v, reinterpret_cast<LocTextFn2>(fn)(args[0], args[1]));
}

// The new slot name -> native closure in the table at idx (negative: from the top before the pushes).
void new_native_slot(HPIVONVM v, PVInteger table_idx, const char *name, PVFUNCTION f, PVInteger check, const char *mask,
  void *dispatched = nullptr)
{
  // The relative index is resolved before the pushes move it: with top 3, -1 becomes 3.
  const PVInteger abs_idx = table_idx < 0 ? pv_gettop(v) + 1 + table_idx : table_idx;
  pv_pushstring(v, name, -1);
  if (dispatched)
  {
    // This userdata becomes the closure's single free variable, read back by loc_text_dispatcher.
    void **payload = (void **)pv_newuserdata(v, sizeof(void *));
    *payload = dispatched;
    pv_newclosure(v, f, 1);
  }
  else
    pv_newclosure(v, f, 0);
  // The count includes `this`: getLocText passes 2 for `this` plus the key, getLocTextForLang 3.
  pv_setparamscheck(v, check, mask);
  pv_setnativeclosurename(v, -1, name);
  pv_newslot(v, abs_idx, false);
}

PVInteger get_text_ex(HPIVONVM v, bool ignore_case)
{
  const char *key = nullptr;
  pv_getstring(v, 2, &key);
  // A third argument counts as a default, so the miss is looked up silently.
  const bool has_default = pv_gettop(v) >= 3;
  LocTextRef ref = has_default ? loc_find_key_silent(key, ignore_case) : loc_find_key(key, ignore_case);
  if (ref)
    return push_text(v, loc_key_text(ref));
  // A default that is not a string is ignored and the key itself is returned.
  if (has_default && pv_gettype(v, 3) == OT_STRING)
  {
    pv_push(v, 3);
    return 1;
  }
  pv_pushstring(v, key, -1);
  return 1;
}
} // namespace

const char *loc_get_text(const char *key)
{
  if (LocTextRef ref = loc_find_key(key, false))
    return loc_key_text(ref);
  // A missing key yields loc_intern_fallback_text's result for it, not null.
  return loc_intern_fallback_text(key);
}

const char *loc_get_text_for_lang(const char *key, const char *language) { return loc_get_text_for_language(key, language); }

PVInteger loc_get_text_ex(HPIVONVM v) { return get_text_ex(v, false); }
PVInteger loc_get_text_ex_ci(HPIVONVM v) { return get_text_ex(v, true); }

PVInteger loc_native(HPIVONVM v)
{
  // A key that is not a string returns no value at all.
  if (pv_gettype(v, 2) != OT_STRING)
    return 0;
  const char *key = nullptr;
  pv_getstring(v, 2, &key);
  const PVInteger top = pv_gettop(v);
  bool ignore_case = false;
  const char *def = nullptr;
  PVInteger named = 0;
  // Arguments after the key may come in any order; a later one of the same kind overrides an
  // earlier one, so loc("k", "a", "b") falls back to "b".
  for (PVInteger i = 3; i <= top; i++)
  {
    const PVObjectType t = pv_gettype(v, i);
    switch (t)
    {
      case OT_NULL: break;
      case OT_BOOL:
      {
        PVBool b = 0;
        pv_getbool(v, i, &b);
        ignore_case = b != 0;
        break;
      }
      case OT_STRING: pv_getstring(v, i, &def); break;
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE: named = i; break;
      default:
      {
        char head[64];
        snprintf(head, sizeof(head), "Unexpected argument #%d type %X for loc(", int(i), unsigned(t));
        std::string msg = std::string(head) + key + ")";
        return pv_throwerror(v, msg.c_str());
      }
    }
  }

  // `loc` always looks up silently; the flag comes from the last bool argument.
  LocTextRef ref = loc_find_key_silent(key, ignore_case);
  const char *text = ref ? loc_key_text(ref) : def;
  if (!text)
  {
    pv_push(v, 2); // the key itself, the same string object
    return 1;
  }
  if (!named)
  {
    pv_pushstring(v, text, -1);
    return 1;
  }

  // The named values: each string name with its value as text (as tostring gives it) and as
  // an integer where it reads as one. Copies, since the stack values go away.
  struct Named
  {
    std::string name, text;
    bool hasName, hasText, hasInt;
    PVInteger intValue;
  };
  std::vector<Named> entries;
  // Each pv_next step pushes the key and the value, and both are popped at the end of the step.
  pv_pushnull(v);
  while (pv_next(v, named) >= 0)
  {
    Named e{{}, {}, false, false, false, 0};
    const char *s = nullptr;
    if (pv_gettype(v, -2) == OT_STRING && pv_getstring(v, -2, &s) >= 0)
    {
      e.hasName = true;
      e.name = s;
      // The settop drops the converted text, putting the original value back on the top for the
      // integer read.
      const PVInteger before = pv_gettop(v);
      if (pv_tostring(v, -1) >= 0 && pv_getstring(v, -1, &s) >= 0)
      {
        e.hasText = true;
        e.text = s;
      }
      pv_settop(v, before);
      e.hasInt = pv_getinteger(v, -1, &e.intValue) >= 0;
    }
    // Entries whose name is not a string are still added, with hasName false.
    entries.push_back(std::move(e));
    pv_pop(v, 2);
  }
  pv_pop(v, 1); // the iterator
  // The pointers point into `entries`, so they are taken only after that vector has stopped
  // growing and cannot reallocate.
  std::vector<LocNamedValue> values;
  for (const Named &e : entries)
    values.push_back({e.hasName ? e.name.c_str() : nullptr, e.hasText ? e.text.c_str() : nullptr, e.hasInt, int64_t(e.intValue)});
  std::string s = text;
  loc_substitute_placeholders(s, values.data(), int(values.size()), loc_plural_form);
  // The length is passed explicitly, so the result is not cut short at an embedded zero byte.
  pv_pushstring(v, s.data(), PVInteger(s.size()));
  return 1;
}

namespace
{
// The four plain functions, into the table on the stack top.
void add_plain_loc_functions(HPIVONVM v)
{
  new_native_slot(v, -1, "getLocText", loc_text_dispatcher<1>, 2, nullptr, (void *)&loc_get_text);
  new_native_slot(v, -1, "getLocTextForLang", loc_text_dispatcher<2>, 3, nullptr, (void *)&loc_get_text_for_lang);
  new_native_slot(v, -1, "getLocTextEx", loc_get_text_ex, -2, ".s");
  new_native_slot(v, -1, "getLocTextExCI", loc_get_text_ex_ci, -2, ".s");
}
} // namespace

void register_localization_script_api(HPIVONVM v)
{
  const PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  new_native_slot(v, -1, "loc", loc_native, -2, ".s|o");

  pv_pushstring(v, "orvek", -1);
  if (pv_rawget(v, -2) < 0 || pv_gettype(v, -1) == OT_NULL)
  {
    // Whatever the failed rawget left is dropped, keeping the root table; after the pushes, -3 is
    // the root table, and the rawget then leaves the new table on top for add_plain_loc_functions.
    pv_settop(v, top + 1);
    pv_pushstring(v, "orvek", -1);
    pv_newtable(v);
    pv_newslot(v, -3, false);
    pv_pushstring(v, "orvek", -1);
    pv_rawget(v, -2);
  }
  add_plain_loc_functions(v);
  pv_settop(v, top);
}

bool register_localize_module(ModuleManager &modules)
{
  HPIVONVM v = PivonVM::vm();
  const PVInteger top = pv_gettop(v);
  // The exports table gets the same five functions as the script API, then goes to the module
  // manager, whose result is returned.
  PivonObject exports = PivonVM::newTable();
  exports.push();
  new_native_slot(v, -1, "loc", loc_native, -2, ".s|o");
  add_plain_loc_functions(v);
  pv_settop(v, top);
  return modules.addNativeModule("orvek.localize", exports);
}
