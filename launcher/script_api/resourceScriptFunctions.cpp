/*
 * Script functions that read named files from the mount table and add folders to it. Scripts, JSON
 * and plain text all come from the same byte lookup and are cut at their first zero byte. Script
 * errors raised during these calls are logged with the call stack and turned into null, an empty
 * table or nothing; the one exception is includeJson's out-of-memory error, which is rethrown.
 */
#include "launcher/script_api/resourceScriptFunctions.h"

#include "launcher/script_api/mountedResources.h"
#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/scriptStrResult.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonError.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "prog/gameLibs/pivon/bindPivon/pvJsonBridge.h"
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvStdErrorOutput.h"

#include <cstring>
#include <string>

namespace
{
void log_pivon_error(const PivonError &e)
{
  debug("Pivon error %s", e.message() ? e.message() : "");
  // The call stack is printed only when a VM exists.
  if (HPIVONVM v = PivonVM::vm())
    pvstd_printcallstack(v);
}

// The named file as a zero-terminated text (up to its first zero byte); false when absent.
bool mounted_text(const char *name, std::string &out)
{
  MountedBytes bytes = mounted_resources().getBytes(name);
  if (!bytes)
    return false;
  // A present but empty file counts as found, with empty text.
  if (bytes->empty())
    out.clear();
  else
    out.assign(bytes->data(), strnlen(bytes->data(), bytes->size()));
  return true;
}

// Steps 1 to 3 of includeScript without the run: the compiled closure, or null.
PivonObject compile_mounted_script(const char *name)
{
  debug("Trying to include script: %s", name);
  std::string text;
  if (!mounted_text(name, text))
  {
    debug("couldn't include script %s", name);
    return PivonObject();
  }
  PivonObject closure;
  // A compile failure that returns false instead of throwing also yields null.
  if (!PivonVM::compileText(text.c_str(), closure, name))
    return PivonObject();
  return closure;
}
} // namespace

bool script_mount_dir(const char *name, const char *folder)
{
  debug("Mounting folder %s to %s", name ? name : "", folder ? folder : "");
  // The name is checked before the folder, so only a missing name is logged.
  if (!name || !*name)
  {
    debug("mountDir lost");
    return false;
  }
  if (!folder || !*folder)
    return false;
  // Only the launcher's own folders, as for the scripts' other file functions: the mounted
  // files become readable through getResource and the includes.
  const std::string inside = script_path_inside(VyPath(folder).str());
  // An empty result means the folder lies outside the launcher's folders.
  if (inside.empty())
    return false;
  return mounted_resources().mountFolder(name, VyPath(inside));
}

const char *script_get_resource(const char *name)
{
  MountedBytes bytes = mounted_resources().getBytes(name);
  if (!bytes || bytes->empty())
    return "";
  return script_str_return(std::string_view(bytes->data(), strnlen(bytes->data(), bytes->size())));
}

void script_include_script(const char *name)
{
  try
  {
    PivonObject closure = compile_mounted_script(name);
    if (closure.isNullValue())
      return;
    PivonObject result;
    // The run's result is discarded, and errors from compiling or running are logged rather than
    // passed to the calling script.
    PivonVM::runClosure(closure, result, nullptr);
  }
  catch (const PivonError &e)
  {
    log_pivon_error(e);
  }
}

PivonObject script_compile_script(const char *name)
{
  try
  {
    return compile_mounted_script(name);
  }
  catch (const PivonError &e)
  {
    log_pivon_error(e);
    return PivonObject();
  }
}

PivonObject script_include_json(const char *name)
{
  MountedBytes bytes = mounted_resources().getBytes(name);
  if (!bytes)
    return PivonVM::newTable();
  try
  {
    // The text up to its first zero byte, read in place.
    const size_t len = bytes->empty() ? 0 : strnlen(bytes->data(), bytes->size());
    // When the text is empty or starts with a zero byte, len is 0 and the parser gets a literal
    // instead of the buffer.
    return parse_json_to_script(len ? bytes->data() : "", len);
  }
  catch (const PivonError &e)
  {
    // Past the memory budget the script gets the error, which it can catch.
    if (e.message() && strcmp(e.message(), PV_MSG_NOT_ENOUGH_MEMORY) == 0)
      throw;
    log_pivon_error(e);
    return PivonVM::newTable();
  }
}

void script_vyp_section_zip_handler(const char *gameFolder, const char *project, const char *section,
  const char *mountName, PivonObject handler)
{
  // All four names must be non-empty, otherwise nothing is registered and nothing is reported.
  if (!gameFolder || !*gameFolder || !project || !*project || !section || !*section || !mountName || !*mountName)
    return;
  if (script_machine_hooks().setZipSectionHandler)
    script_machine_hooks().setZipSectionHandler(gameFolder, project, section, mountName, handler);
}

bool script_vyp_handle_zip_section(const char *gameFolder, const char *project)
{
  if (!gameFolder || !*gameFolder || !project || !*project)
    return false;
  // Without the machine hook, no section can be handled, so the result is false.
  if (!script_machine_hooks().handleZipSections)
    return false;
  return script_machine_hooks().handleZipSections(gameFolder, project);
}
