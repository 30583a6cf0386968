/*
 * Manages the lifetime of the single script VM and builds values in it. init opens the VM, stamps
 * a new generation, and pins the root table and a fresh class-registry table in two PivonObjects;
 * shutdown releases both before it closes the VM. Each factory member pushes a new value, attaches
 * a PivonObject to it (which adds its reference) and pops it, so the stack ends where it began.
 * newInstance, compileText and runClosure save the stack top and restore it on every path.
 */
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"

#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvMathLib.h"
#include "script_vm/pvStdErrorOutput.h"
#include "script_vm/pvStringLib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void PivonVM::init(int flags)
{
  if (hvm)
    shutdown();
  HPIVONVM v = pv_open(PIVONVM_STACK_SIZE);
  if (!v)
    return;
  hvm = v;
  // Skips 0 on wraparound, because 0 is the generation of a null object and the value generation()
  // reports while no VM is open.
  if (++curGeneration == 0)
    curGeneration = 1;
  pv_setprintfunc(v, &PivonVM::printToStdout, &PivonVM::printToStdout);
  // Saved so that the root table pushed below and the registry table pushed later are both dropped
  // by the final settop.
  PVInteger top = pv_gettop(v);
  pv_pushroottable(v);
  if (!(flags & PIVONVM_NO_STD_LIBS))
  {
    pvstd_register_mathlib(v);
    pvstd_register_stringlib(v);
  }
  pvstd_seterrorhandlers(v);
  // hvm and the generation are already set at this point, so both global objects record this VM's
  // generation.
  rootTableObj = new PivonObject();
  rootTableObj->attachToStackValue(-1);
  pv_newtable(v);
  classRegistryObj = new PivonObject();
  classRegistryObj->attachToStackValue(-1);
  pv_settop(v, top);
}

void PivonVM::shutdown(int)
{
  HPIVONVM v = hvm;
  if (!v)
    return;
  // The root table is replaced by null first, and the two objects are deleted while hvm is still
  // set, so their references are actually released.
  pv_pushnull(v);
  pv_setroottable(v);
  delete rootTableObj;
  delete classRegistryObj;
  rootTableObj = nullptr;
  classRegistryObj = nullptr;
  // Cleared before pv_close so that generation() reads 0 and any PivonObject still alive is inert
  // from here on.
  hvm = nullptr;
  pv_close(v, &lastLiveBlocks);
}

void PivonVM::printToStdout(HPIVONVM, const char *fmt, ...)
{
  static char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts the text at 2047 characters plus the terminator.
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  puts(buf);
}

void PivonVM::pushRootTable()
{
  if (hvm)
    pv_pushroottable(hvm);
}

void PivonVM::clearRootTable()
{
  if (!hvm)
    return;
  pv_pushnull(hvm);
  pv_setroottable(hvm);
}

PivonObject PivonVM::newTable()
{
  PivonObject res;
  if (!hvm)
    return res;
  pv_newtable(hvm);
  res.attachToStackValue(-1);
  // attachToStackValue added a host reference, so popping the stack copy keeps the table alive.
  pv_pop(hvm, 1);
  return res;
}

PivonObject PivonVM::newArray(PVInteger n)
{
  PivonObject res;
  if (!hvm)
    return res;
  if (pv_newarray(hvm, n) == PV_OK)
  {
    res.attachToStackValue(-1);
    pv_pop(hvm, 1);
  }
  return res;
}

PivonObject PivonVM::newUserData(PVInteger n)
{
  PivonObject res;
  if (!hvm)
    return res;
  if (pv_newuserdata(hvm, n))
  {
    res.attachToStackValue(-1);
    pv_pop(hvm, 1);
  }
  return res;
}

PivonObject PivonVM::newNativeClosure(PVFUNCTION f)
{
  PivonObject res;
  if (!hvm)
    return res;
  if (pv_newclosure(hvm, f, 0) == PV_OK)
  {
    res.attachToStackValue(-1);
    pv_pop(hvm, 1);
  }
  return res;
}

PivonObject PivonVM::newInstance(const PivonObject &cls)
{
  PivonObject res;
  if (!hvm)
    throw PivonError("no script VM");
  PVInteger top = pv_gettop(hvm);
  cls.push();
  if (pv_createinstance(hvm, -1) != PV_OK)
  {
    pv_settop(hvm, top);
    throw PivonError();
  }
  res.attachToStackValue(-1);
  pv_settop(hvm, top);
  return res;
}

bool PivonVM::compileText(const char *text, PivonObject &out, const char *sourceName)
{
  if (!hvm)
    return false;
  PVInteger top = pv_gettop(hvm);
  // A null text compiles as empty source instead of passing null to strlen.
  const char *s = text ? text : "";
  if (pv_compilebuffer(hvm, s, PVInteger(strlen(s)), sourceName, true) != PV_OK)
  {
    pv_settop(hvm, top);
    return false;
  }
  out.attachToStackValue(-1);
  pv_settop(hvm, top);
  return true;
}

bool PivonVM::runClosure(const PivonObject &closure, PivonObject &out, const PivonObject *thisObj)
{
  if (!hvm)
    return false;
  PVInteger top = pv_gettop(hvm);
  closure.push();
  if (thisObj)
    thisObj->push();
  else
    pv_pushroottable(hvm);
  // The call gets one argument, the this value pushed above; on success its result is at the stack
  // top for attachToStackValue.
  bool ok = pv_call(hvm, 1, true, true) == PV_OK;
  if (ok)
    out.attachToStackValue(-1);
  pv_settop(hvm, top);
  return ok;
}
