// Registration of native functions with a parameter check built from a typemask.
//
// Typemask: one entry per parameter after `this`, alternatives joined by "|", "." for any type
// (the VM's letter table). The check always covers `this` too, which must be a table, class or
// instance ("t|y|x"):
//   null typemask   the function takes `this` alone;
//   "*..."          no check at all (any number and types of arguments);
//   anything else   "t|y|x" + the typemask (cut to 63 characters), one parameter per entry.
// A typemask the VM refuses throws PivonError naming it (nothing is registered).
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"

// The target table (or class) must be on the stack top. Creates the slot name -> new native
// closure (not static) in it; out takes the closure. The stack is as before.
void CreateFunction(PivonObject &out, PVFUNCTION f, const char *name, const char *typemask);
// The same into the given table or class object.
void CreateFunctionInTable(PivonObject &out, const PivonObject &table, PVFUNCTION f, const char *name, const char *typemask);
// The same into the root table.
void CreateFunctionInRoot(PivonObject &out, PVFUNCTION f, const char *name, const char *typemask);
