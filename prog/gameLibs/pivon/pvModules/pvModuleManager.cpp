/*
 * Loads script modules into the VM and caches their exports by resolved path. requireModule
 * resolves a name, refuses a path that is already running, and returns cached exports when it has
 * them. Otherwise it reads the file, parses and blanks its import prologue, and builds a bindings
 * table of persist, keepref, __name__, require, require_optional and the imported names. It then
 * compiles the text with that table, runs it, and stores a ModuleRecord. processImports calls
 * requireModule for each imported file, so running serves as the stack for relative names and
 * cycle checks. Reloads move the records into previous, so each module gets its old persist table
 * back.
 */
#include "prog/gameLibs/pivon/pvModules/pvModuleManager.h"

#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "script_vm/pvApiCall.h"
#include "script_vm/pvMathLib.h"
#include "script_vm/pvStreamLib.h"
#include "script_vm/pvStringLib.h"
#include "script_vm/pvSystemLib.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
  va_list ap;
  va_start(ap, f);
  char small[512];
  va_list ap2;
  va_copy(ap2, ap);
  // vsnprintf uses up ap, so a copy is kept for a second pass when the text does not fit in 512
  // bytes; n is the full length needed.
  int n = vsnprintf(small, sizeof(small), f, ap);
  va_end(ap);
  std::string s;
  if (n < int(sizeof(small)))
    s = small;
  else
  {
    // The extra byte is vsnprintf's terminator, dropped again by the resize after it.
    s.resize(size_t(n) + 1);
    vsnprintf(s.data(), s.size(), f, ap2);
    s.resize(size_t(n));
  }
  va_end(ap2);
  return s;
}

bool ends_with_nut(const char *s)
{
  size_t n = strlen(s);
  return n >= 4 && strcmp(s + n - 4, ".nut") == 0;
}

std::string simplified(std::string s)
{
  // Adds a terminator so simplify_path can work in place, then trims the string to where the zero
  // ends up.
  s.push_back(0);
  simplify_path(s.data());
  s.resize(strlen(s.c_str()));
  return s;
}

bool is_folder(const std::string &p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of the one free variable of a native: the top of its stack.
ModuleManager *manager_of(HPIVONVM v)
{
  PVUserPointer p = nullptr;
  pv_getuserpointer(v, -1, &p);
  return static_cast<ModuleManager *>(p);
}

PVInteger require_native(HPIVONVM v)
{
  ModuleManager *m = manager_of(v);
  return m ? m->scriptRequire(v, true) : pv_throwerror(v, "No module manager");
}

PVInteger require_optional_native(HPIVONVM v)
{
  ModuleManager *m = manager_of(v);
  return m ? m->scriptRequire(v, false) : pv_throwerror(v, "No module manager");
}

// persist(key, initializer), the module's persist table as the free variable.
PVInteger persist_native(HPIVONVM v)
{
  // Stack: this, key, initializer, persist table.
  pv_push(v, 2);
  // Looks the key (index 2) up in the persist table (index 4); on a hit the stored value is
  // returned and the initializer is not called, which keeps persisted values across reloads.
  if (pv_rawget(v, 4) == PV_OK)
    return 1;
  // Calls the initializer with this (index 1) as its only argument; its result is left on the
  // stack.
  pv_push(v, 3);
  pv_push(v, 1);
  if (pv_call(v, 1, true, true) != PV_OK)
  {
    if (PVPRINTFUNCTION ef = pv_geterrorfunc(v))
    {
      pv_getclosurename(v, 3);
      const char *name = nullptr;
      if (pv_gettype(v, -1) == OT_STRING)
        pv_getstring(v, -1, &name);
      ef(v, "Failed to call pivon function %s\n", name ? name : "");
      pv_pop(v, 1);
    }
    return pv_throwerror(v, "Failed to call initializer");
  }
  PVObjectType t = pv_gettype(v, -1);
  // Only arrays, tables, classes, userdata and instances are stored; a result of any other type
  // raises the "not mutable" error.
  if (t != OT_ARRAY && t != OT_TABLE && t != OT_CLASS && t != OT_USERDATA && t != OT_INSTANCE)
  {
    const char *key = nullptr;
    if (pv_gettype(v, 2) == OT_STRING)
      pv_getstring(v, 2, &key);
    if (key)
    {
      std::string msg = fmt("Persist '%s' is not mutable, probably an error", key);
      return pv_throwerror(v, msg.c_str());
    }
    return pv_throwerror(v, "Persist is not mutable, probably an error");
  }
  // Stack: ..., result. Store it: table, key, result.
  pv_push(v, 4);
  pv_push(v, 2);
  pv_push(v, -3);
  pv_newslot(v, -3, false);
  pv_pop(v, 1);
  return 1;
}

// keepref(value), the module's keepref array as the free variable.
PVInteger keepref_native(HPIVONVM v)
{
  // Appends the argument to the keepref array (index 3) and returns the argument itself, so
  // keepref(x) can be used inside an expression.
  pv_push(v, 3);
  pv_push(v, 2);
  pv_arrayappend(v, -2);
  pv_pop(v, 1);
  pv_push(v, 2);
  return 1;
}

// Stores name -> a native closure with the free variable (on the stack top, popped) into the
// table, with a raw set.
void set_native(const PivonObject &table, const char *name, PVFUNCTION f, PVInteger nparams, const char *mask)
{
  // The caller must push the free variable first; the new closure takes it, and fn holds the
  // closure once it is popped.
  HPIVONVM v = PivonVM::vm();
  // Stack: free variable.
  pv_newclosure(v, f, 1);
  pv_setnativeclosurename(v, -1, name);
  pv_setparamscheck(v, nparams, mask);
  PivonObject fn;
  fn.attachToStackValue(-1);
  pv_pop(v, 1);
  table.setSlot(name, fn);
}
} // namespace

ModuleManager::ModuleManager() = default;
ModuleManager::~ModuleManager() = default;

std::string ModuleManager::resolveFileName(const char *name) const
{
  // A name is first tried relative to the folder of the innermost running script, if any; this
  // applies to ".nut" names, or to every name when looseFileNames is set.
  if (!running.empty() && (looseFileNames || ends_with_nut(name)))
  {
    // The two spare bytes leave room for path_append_slash to add a separator and a terminator.
    std::string folder(running.back().size() + 2, '\0');
    path_get_location(folder.data(), running.back().c_str());
    folder.resize(strlen(folder.c_str()));
    folder.push_back(0);
    folder.push_back(0);
    path_append_slash(folder.data());
    folder.resize(strlen(folder.c_str()));
    std::string candidate = simplified(folder + name);
    // Without ".nut", a candidate that is a folder is rejected, and the simplified name is used as
    // given.
    if (od_file_exist(candidate.c_str()) && (ends_with_nut(name) || !is_folder(candidate)))
      return candidate;
  }
  return simplified(name);
}

const ModuleManager::ModuleRecord *ModuleManager::findRecord(const std::vector<ModuleRecord> &list,
  const std::string &path) const
{
  for (const ModuleRecord &r : list)
    if (path_equal(r.path.c_str(), path.c_str()))
      return &r;
  return nullptr;
}

bool ModuleManager::requireModule(const char *name, bool mustExist, bool useRootAsThis, const char *moduleName,
  PivonObject &out, std::string &err)
{
  err.clear();
  out.reset();
  HPIVONVM v = PivonVM::vm();
  if (!v || !name)
  {
    err = "No script VM";
    return false;
  }
  std::string path = resolveFileName(name);

  // running lists every module being run or having its imports processed, innermost last; meeting
  // the path again is reported as a cycle, with the whole chain.
  for (const std::string &r : running)
    if (r == path)
    {
      std::string chain;
      for (const std::string &s : running)
        chain += "\n * " + s;
      err = fmt("Required script %s (%s) is currently being executed, possible circular require() call.\nrequire() stack:%s",
        name, path.c_str(), chain.c_str());
      return false;
    }

  // A module already loaded since the last reload returns its cached exports and does not run
  // again.
  if (const ModuleRecord *rec = findRecord(modules, path))
  {
    out = rec->exports;
    return true;
  }

  FileHandle fp = file_open(path.c_str(), OF_READ | 0x10);
  if (!fp)
  {
    err = fmt("Script file %s (%s) not found", name, path.c_str());
    // A missing file is an error only under mustExist; otherwise the result is true, with out
    // reset and err still set.
    return !mustExist;
  }
  int len = file_length(fp);
  std::string text(len > 0 ? size_t(len) : 0, '\0');
  int got = len > 0 ? file_read(fp, text.data(), len) : 0;
  file_close(fp);
  if (len < 0 || got != len)
  {
    log_printf(LOGLEVEL_ERR, "Failed to read script file %s (%s)", name, path.c_str());
    err = fmt("Failed to read script file %s (%s)", name, path.c_str());
    return !mustExist;
  }

  ImportPrologue prologue;
  // A syntax error in the prologue fails whatever mustExist says.
  if (!parse_import_prologue(text.c_str(), 0, prologue))
  {
    err = prologue.error;
    return false;
  }

  PivonObject bindings = PivonVM::newTable();
  const ModuleRecord *old = findRecord(previous, path);
  // During a reload, previous holds the old records, so the module gets its old persist table
  // back; a first load gets a new one.
  PivonObject persistTable = old ? old->persistTable : PivonVM::newTable();
  PivonObject keeprefs = PivonVM::newArray(0);
  // Each push is the free variable for the closure that follows: the persist table for persist,
  // the keepref array for keepref, and this manager for both require natives.
  persistTable.push();
  set_native(bindings, "persist", &persist_native, PV_MATCHTYPEMASKSTRING, ".sc");
  keeprefs.push();
  set_native(bindings, "keepref", &keepref_native, 2, nullptr);
  if (moduleName)
    bindings.setSlot("__name__", moduleName);
  else
    bindings.setSlot("__name__", nullptr);
  pv_pushuserpointer(v, this);
  set_native(bindings, "require", &require_native, PV_MATCHTYPEMASKSTRING, ".s");
  pv_pushuserpointer(v, this);
  set_native(bindings, "require_optional", &require_optional_native, PV_MATCHTYPEMASKSTRING, ".s");

  // Imports are handled before blanking, and blanking keeps every line and column for the
  // compiler.
  if (!processImports(path, bindings, prologue, err))
    return false;
  blank_import_prologue(text.data(), prologue);

  // The stack is restored to top on each exit, so no compiled closure or result is left on it.
  PVInteger top = pv_gettop(v);
  if (pv_compilebuffer(v, text.c_str(), PVInteger(text.size()), path.c_str(), true, &bindings.handle()) != PV_OK)
  {
    pv_settop(v, top);
    err = fmt("Failed to compile file %s (%s)", name, path.c_str());
    return false;
  }
  // The closure is called with one argument, this, which is the root table or a new table; the
  // value it returns becomes the exports.
  PivonObject thisObj = useRootAsThis ? *PivonVM::rootTable() : PivonVM::newTable();
  // The path is on running only during the call, so require() calls made by the module resolve
  // names against it and detect cycles.
  running.push_back(path);
  thisObj.push();
  bool ok = pv_call(v, 1, true, true) == PV_OK;
  running.pop_back();
  if (!ok)
  {
    pv_settop(v, top);
    err = fmt("Failed to run script %s (%s)", name, path.c_str());
    return false;
  }
  PivonObject exports;
  exports.attachToStackValue(-1);
  pv_settop(v, top);

  ModuleRecord rec;
  rec.path = path;
  rec.exports = exports;
  rec.persistTable = persistTable;
  rec.thisObj = thisObj;
  rec.keepref = keeprefs;
  rec.useRootAsThis = useRootAsThis;
  // Without moduleName the record is named by its path, and reloadAll passes that back as
  // __name__.
  rec.moduleName = moduleName ? moduleName : path;
  modules.push_back(std::move(rec));
  out = exports;
  return true;
}

bool ModuleManager::addBinding(const PivonObject &bindings, const PivonObject &key, const PivonObject &value,
  std::string &err)
{
  HPIVONVM v = PivonVM::vm();
  PVInteger top = pv_gettop(v);
  bindings.push();
  key.push();
  // Any existing slot counts as a duplicate, so an import that binds persist, keepref, require or
  // a name already imported fails.
  bool exists = pv_rawget(v, -2) == PV_OK;
  pv_settop(v, top);
  if (exists)
  {
    const char *k = key.asString();
    err = fmt("Duplicate field '%s' in imported bindings", k ? k : "n/a");
    return false;
  }
  return bindings.setSlot(key, value);
}

bool ModuleManager::processImports(const std::string &importer, const PivonObject &bindings,
  const ImportPrologue &prologue, std::string &err)
{
  if (prologue.imports.empty())
    return true;
  HPIVONVM v = PivonVM::vm();
  // The importer is pushed on running so imported files resolve relative to it, and an import that
  // leads back to it is caught as circular.
  running.push_back(importer);
  bool ok = true;
  for (const ImportStatement &st : prologue.imports)
  {
    PivonObject exports;
    // A registered native module takes precedence over a file; any other name is loaded with
    // mustExist and a new this table.
    auto native = nativeModules.find(st.moduleName);
    if (native != nativeModules.end())
      exports = native->second;
    else if (!requireModule(st.moduleName.c_str(), true, false, nullptr, exports, err))
    {
      ok = false;
      break;
    }
    std::string msg;
    if (st.fields.empty())
    {
      PivonObject key;
      pv_pushstring(v, st.alias.c_str(), PVInteger(st.alias.size()));
      key.attachToStackValue(-1);
      pv_pop(v, 1);
      if (!addBinding(bindings, key, exports, msg))
      {
        err = fmt("%s:%d:%d: %s", importer.c_str(), st.line, st.column, msg.c_str());
        ok = false;
        break;
      }
      continue;
    }
    // For "from m import *", every slot of a table export is gathered first and bound after the
    // iteration ends.
    if (st.fields.size() == 1 && st.fields[0].path.size() == 1 && st.fields[0].path[0] == "*")
    {
      if (exports.valueType() != OT_TABLE)
      {
        err = fmt("%s:%d:%d: module '%s' export is not a table", importer.c_str(), st.line, st.column,
          st.moduleName.c_str());
        ok = false;
        break;
      }
      PivonObject k, val;
      std::vector<std::pair<PivonObject, PivonObject>> slots;
      if (exports.beginIteration())
      {
        while (exports.nextIteration(k, val))
          slots.emplace_back(k, val);
        exports.endIteration();
      }
      for (auto &s : slots)
        if (!addBinding(bindings, s.first, s.second, msg))
        {
          err = fmt("%s:%d: %s", importer.c_str(), st.line, msg.c_str());
          ok = false;
          break;
        }
      if (!ok)
        break;
      continue;
    }
    for (const ImportField &f : st.fields)
    {
      if (f.path.size() > 1)
      {
        err = "Nested fields import is not supported yet";
        ok = false;
      }
      PivonObject value;
      PVInteger top = pv_gettop(v);
      exports.push();
      pv_pushstring(v, f.path[0].c_str(), PVInteger(f.path[0].size()));
      // When the field is missing, the error left by pv_get is reset before the message is built.
      bool found = pv_get(v, -2) == PV_OK;
      if (found)
        value.attachToStackValue(-1);
      else
        pv_reseterror(v);
      pv_settop(v, top);
      if (!found)
      {
        err = fmt("%s:%d:%d no field '%s' in module '%s' exports", importer.c_str(), f.line, f.column,
          f.path[0].c_str(), st.moduleName.c_str());
        ok = false;
        break;
      }
      PivonObject key;
      pv_pushstring(v, f.alias.c_str(), PVInteger(f.alias.size()));
      key.attachToStackValue(-1);
      pv_pop(v, 1);
      if (!addBinding(bindings, key, value, msg))
      {
        err = fmt("%s:%d:%d: %s", importer.c_str(), f.line, f.column, msg.c_str());
        ok = false;
        break;
      }
    }
    if (!ok)
      break;
  }
  // Every failure leaves the loop through break rather than return, so the importer is always
  // popped here.
  running.pop_back();
  return ok;
}

PVInteger ModuleManager::scriptRequire(HPIVONVM v, bool mustExist)
{
  const char *name = nullptr;
  pv_getstring(v, 2, &name);
  // The name "pivon.native_modules" answers an array of the registered native module names rather
  // than a module.
  if (strcmp(name, "pivon.native_modules") == 0)
  {
    pv_newarray(v, 0);
    for (auto &m : nativeModules)
    {
      pv_pushstring(v, m.first.c_str(), PVInteger(m.first.size()));
      pv_arrayappend(v, -2);
    }
    return 1;
  }
  // With looseFileNames off, only names without ".nut" are looked up as natives, and a miss is
  // final: 0 for require_optional, an error for require. With it on, a miss falls through to
  // loading a file.
  if (looseFileNames || !ends_with_nut(name))
  {
    auto it = nativeModules.find(name);
    if (it != nativeModules.end())
    {
      it->second.push();
      return 1;
    }
    if (!looseFileNames)
    {
      if (!mustExist)
        return 0;
      std::string msg = fmt("Script module '%s' not found", name);
      return pv_throwerror(v, msg.c_str());
    }
  }
  PivonObject exports;
  std::string err;
  std::string nameCopy(name);
  if (!requireModule(nameCopy.c_str(), mustExist, false, nullptr, exports, err))
    return pv_throwerror(v, err.c_str());
  exports.push();
  return 1;
}

bool ModuleManager::reloadModule(const char *name, bool mustExist, const char *moduleName, PivonObject &out,
  std::string &err)
{
  std::string path = resolveFileName(name ? name : "");
  const ModuleRecord *rec = findRecord(modules, path);
  bool useRoot = rec && rec->useRootAsThis;
  // All records move to previous, so only the named module and what it requires run again, each
  // with its old persist table; any other records are dropped when previous is cleared.
  previous = std::move(modules);
  modules.clear();
  bool ok = requireModule(name, mustExist, useRoot, moduleName, out, err);
  previous.clear();
  return ok;
}

bool ModuleManager::reloadAll(std::string &err)
{
  err.clear();
  previous = std::move(modules);
  modules.clear();
  bool ok = true;
  for (size_t i = 0; i < previous.size(); i++)
  {
    // Copies: requireModule may add to `modules`, never to `previous`.
    std::string path = previous[i].path, name = previous[i].moduleName;
    bool useRoot = previous[i].useRootAsThis;
    PivonObject exports;
    std::string e;
    // Each old module is required again by its path, with mustExist, its recorded name and its
    // recorded useRootAsThis; a module that an earlier one has already required again is served
    // from modules. Failures add one line each to err, and the loop carries on.
    if (!requireModule(path.c_str(), true, useRoot, name.c_str(), exports, e))
    {
      err += fmt("%s: %s\n", path.c_str(), e.c_str());
      ok = false;
    }
  }
  previous.clear();
  return ok;
}

bool ModuleManager::addNativeModule(const char *name, const PivonObject &exports)
{
  // ".nut" names are refused because scriptRequire sends them to file loading unless
  // looseFileNames is set, and a name already registered is refused too.
  if (!name || ends_with_nut(name) || nativeModules.count(name))
    return false;
  nativeModules.emplace(name, exports);
  return true;
}

void ModuleManager::addStdLibModule(const char *name, PVInteger (*registerFn)(HPIVONVM))
{
  HPIVONVM v = PivonVM::vm();
  PivonObject table = PivonVM::newTable();
  PVInteger top = pv_gettop(v);
  // The new table is on top of the stack while registerFn runs; the stack is then restored, and
  // the table is registered under the name whatever registerFn returned.
  table.push();
  registerFn(v);
  pv_settop(v, top);
  addNativeModule(name, table);
}

void ModuleManager::registerBaseLibs()
{
  addStdLibModule("math", &pvstd_register_mathlib);
  addStdLibModule("string", &pvstd_register_stringlib);
  addStdLibModule("blob", &pvstd_register_bloblib);
}

void ModuleManager::registerSystemLib() { addStdLibModule("system", &pvstd_register_systemlib); }

void ModuleManager::registerIoLib() { addStdLibModule("io", &pvstd_register_iolib); }
