// Native classes: script classes whose instances wrap a host pointer (the instance's user
// pointer), registered in the root table under their name and tagged with a type tag.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"

// Creates the class (derived from the root-table class baseName when given) with the type tag,
// stores it in the root table under className and in out. False (stack restored) on any
// failure, among them a missing base. Recording the class in PivonVM::classRegistry() is the
// caller's step.
bool register_native_class(HPIVONVM v, PivonObject &out, PVUserPointer typeTag, const char *className,
  const char *baseName);
// Pushes a new instance of the root-table class className (its constructor is not called) with
// the native pointer as user pointer and the release hook; true with the instance on the stack
// top, false with the stack as it was.
bool create_native_instance(HPIVONVM v, const char *className, PVUserPointer nativePtr, PVRELEASEHOOK hook);
// The user pointer of the instance at idx; null when the slot holds no instance.
PVUserPointer native_instance_at(HPIVONVM v, PVInteger idx);
