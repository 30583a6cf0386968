// The application bundle, laid out as a folder:
//   <Name>.app/Contents/MacOS/<program>   the executable
//   <Name>.app/Contents/Resources/        resources
//   <Name>.app/Contents/Frameworks/       libraries shipped with it
// The main bundle is the one whose Contents/MacOS folder holds the running executable; a program
// started from anywhere else has none. Nibs are loaded through a replaceable loader.
#pragma once

#include <string>

namespace papp
{
struct Bundle
{
  std::string path;        // the bundle folder, without a trailing "/"
  std::string executable;  // the executable's full path

  std::string resourcePath() const { return path + "/Contents/Resources"; }
  std::string frameworksPath() const { return path + "/Contents/Frameworks"; }
  std::string executableFolder() const { return path + "/Contents/MacOS"; }
  // The bundle's name without ".app" (the process name stands in when it has no such suffix).
  std::string name() const;
};

// The bundle that holds an executable path, if its folder is "<bundle>/Contents/MacOS".
bool bundle_for_executable(const std::string &executable, Bundle &out);
// The main bundle of this process (found once); null when there is none.
const Bundle *main_bundle();
// The program a bundle starts: Contents/MacOS/<name without ".app">, else the first executable
// file there; empty when there is none.
std::string bundle_program(const std::string &bundlePath);

// Loading a nib by name for an owner. The stand-in has no nibs: the default loader answers false.
// A host may exchange the loader (it gets the previous one to pass calls on to).
using NibLoader = bool (*)(const char *name, void *owner);
NibLoader bundle_exchange_nib_loader(NibLoader loader);
bool bundle_load_nib_named(const char *name, void *owner);
}  // namespace papp
