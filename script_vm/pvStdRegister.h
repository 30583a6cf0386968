// Registration of a list of native functions into the table on the stack top, shared by
// the standard libraries.
#pragma once

#include "script_vm/pvApi.h"
#include "script_vm/pvApiCall.h"

struct PVStdFunction
{
  const char *name;
  PVFUNCTION f;
  PVInteger nparamscheck;
  const char *typemask; // null: no typemask
};

// Adds each entry of `list` (ending with a null name) as a named native closure with its
// parameter check to the table at stack index -1.
inline void pvstd_register_functions(HPIVONVM v, const PVStdFunction *list)
{
  for (const PVStdFunction *e = list; e->name; ++e)
  {
    pv_pushstring(v, e->name, -1);
    pv_newclosure(v, e->f, 0);
    pv_setparamscheck(v, e->nparamscheck, e->typemask);
    pv_setnativeclosurename(v, -1, e->name);
    pv_newslot(v, -3, false);
  }
}
