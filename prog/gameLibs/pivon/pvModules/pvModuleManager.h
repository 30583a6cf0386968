// Script modules: files run once each and remembered by their path, with require() between them.
//
// Every module is compiled with its own compile-time bindings: require, require_optional,
// persist, keepref, __name__ and the names its import prologue (pvImportPrologue.h) brings in.
// The host may register native modules (export objects under a name). A module that requires a
// module still running (a circular require) fails with a script error naming the require
// chain. reloadAll runs every module again; values stored with persist() survive the reload.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "prog/gameLibs/pivon/pvModules/pvImportPrologue.h"

#include <map>
#include <string>
#include <vector>

class ModuleManager
{
public:
  // Works on the global VM (PivonVM); the manager must outlive every module it loaded.
  ModuleManager();
  ~ModuleManager();
  ModuleManager(const ModuleManager &) = delete;
  ModuleManager &operator=(const ModuleManager &) = delete;

  // Set: every required name is looked up among the native modules, then taken as a file name
  // (names without ".nut" are resolved relative to the running script too). Clear: only names
  // ending in ".nut" are files, every other name is a native module name.
  bool looseFileNames = false;

  // Loads (once) the module file name; true with its exports in out. A missing file gives true
  // with null exports when mustExist is false. On failure the message is in err.
  bool requireModule(const char *name, bool mustExist, bool useRootAsThis, const char *moduleName, PivonObject &out,
    std::string &err);
  // Loads the module afresh (and every module it requires), keeping persist() values.
  bool reloadModule(const char *name, bool mustExist, const char *moduleName, PivonObject &out, std::string &err);
  // Runs every loaded module again; err collects "%s: %s\n" per failed module.
  bool reloadAll(std::string &err);

  // A native module; refused for a name ending in ".nut" and for a name already registered.
  bool addNativeModule(const char *name, const PivonObject &exports);
  // A native module made by a standard library's register function on a new table.
  void addStdLibModule(const char *name, PVInteger (*registerFn)(HPIVONVM));
  // "math", "string", "blob"; "system"; "io".
  void registerBaseLibs();
  void registerSystemLib();
  void registerIoLib();

  // Internal: the natives require and require_optional.
  PVInteger scriptRequire(HPIVONVM v, bool mustExist);

private:
  struct ModuleRecord
  {
    std::string path;
    PivonObject exports, persistTable, thisObj, keepref;
    bool useRootAsThis = false;
    std::string moduleName;
  };

  std::string resolveFileName(const char *name) const;
  bool processImports(const std::string &importer, const PivonObject &bindings, const ImportPrologue &prologue,
    std::string &err);
  bool addBinding(const PivonObject &bindings, const PivonObject &key, const PivonObject &value, std::string &err);
  const ModuleRecord *findRecord(const std::vector<ModuleRecord> &list, const std::string &path) const;

  std::vector<ModuleRecord> modules, previous;
  std::map<std::string, PivonObject> nativeModules;
  std::vector<std::string> running;
};
