/*
 * Path helpers for scripts: each builds a VyPath from the texts and hands the result back through
 * script_str_return.
 */
#include "launcher/script_api/pathScriptFunctions.h"

#include "launcher/script_api/scriptStrResult.h"
#include "vyplex/base/vyPath.h"

const char *makeFullPath(const char *folder, const char *name)
{
  // Two empty parts skip the join and give "" at once.
  if (!*folder && !*name)
    return script_str_return("");
  VyPath path = VyPath(folder).join(name);
  path.canonicalize();
  return script_str_return(path.str());
}

bool isFullPath(const char *path) { return VyPath(path).isAbsolute(); }

const char *getFolder(const char *path) { return script_str_return(VyPath(path).getParent().str()); }
