/*
 * Registers a native function as a new slot of a script table, building the VM parameter check
 * from a typemask. CreateFunction works on whatever table sits on the stack top.
 * CreateFunctionInTable and CreateFunctionInRoot push their target, delegate to it, and restore
 * the stack top on both success and throw, so each path leaves the stack as it found it.
 */
#include "prog/gameLibs/pivon/bindPivon/pvNativeFunction.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"

#include <cstdio>

namespace
{
// The longest check string, prefix included.
constexpr int TYPEMASK_MAX = 63;
} // namespace

void CreateFunction(PivonObject &out, PVFUNCTION f, const char *name, const char *typemask)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    throw PivonError("CreateFunction: no script VM");
  PVInteger top = pv_gettop(v);
  pv_pushstring(v, name, -1);
  pv_newclosure(v, f, 0);
  pv_setnativeclosurename(v, -1, name);
  PVRESULT checked = PV_OK;
  // A null typemask checks only `this`, and a leading '*' turns checking off. Otherwise the
  // typemask is appended to the `this` entry, so "s" becomes "t|y|xs".
  if (!typemask)
    checked = pv_setparamscheck(v, PV_MATCHTYPEMASKSTRING, "t|y|x");
  else if (typemask[0] == '*')
    checked = pv_setparamscheck(v, 0, nullptr);
  else
  {
    char mask[TYPEMASK_MAX + 1];
    int n = snprintf(mask, sizeof(mask), "t|y|x%s", typemask);
    if (n < 0)
    {
      pv_settop(v, top);
      throw PivonError("CreateFunction: typeMask string too long.");
    }
    checked = pv_setparamscheck(v, PV_MATCHTYPEMASKSTRING, mask);
  }
  if (checked != PV_OK)
  {
    // A function registered with a refused check could never be called: say so instead.
    pv_settop(v, top);
    throw PivonError::format("CreateFunction: invalid typeMask '%s' for '%s'.", typemask ? typemask : "",
      name ? name : "");
  }
  // This is taken before pv_newslot consumes the closure. At this point the stack holds the target
  // at -3, the name at -2 and the closure at -1.
  out.attachToStackValue(-1);
  if (pv_newslot(v, -3, false) != PV_OK)
  {
    pv_settop(v, top);
    throw PivonError();
  }
  pv_settop(v, top);
}

void CreateFunctionInTable(PivonObject &out, const PivonObject &table, PVFUNCTION f, const char *name, const char *typemask)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    throw PivonError("CreateFunction: no script VM");
  PVInteger top = pv_gettop(v);
  // Puts the target on top, so CreateFunction finds it at -3 after pushing the name and the
  // closure.
  table.push();
  try
  {
    CreateFunction(out, f, name, typemask);
  }
  catch (...)
  {
    pv_settop(v, top);
    throw;
  }
  pv_settop(v, top);
}

void CreateFunctionInRoot(PivonObject &out, PVFUNCTION f, const char *name, const char *typemask)
{
  HPIVONVM v = PivonVM::vm();
  if (!v)
    throw PivonError("CreateFunction: no script VM");
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  try
  {
    CreateFunction(out, f, name, typemask);
  }
  catch (...)
  {
    pv_settop(v, top);
    throw;
  }
  pv_settop(v, top);
}
