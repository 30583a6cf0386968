// The script functions that read from the mount table or add to it.
#pragma once

#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"

// mountDir: mounts the folder's files under the name; false for an empty name ("mountDir lost"),
// an empty folder, a folder outside the launcher's own folders (ScriptFolders, refusal logged),
// a name that leaves the table's names, or a folder that does not exist.
bool script_mount_dir(const char *name, const char *folder);
// getResource: the named file's text (up to its first zero byte), "" when absent or empty.
const char *script_get_resource(const char *name);
// includeScript: compiles the named file and runs it with the root table as `this`.
void script_include_script(const char *name);
// compileScript: the compiled closure of the named file, or null.
PivonObject script_compile_script(const char *name);
// includeJson: the parsed JSON of the named file, or a new empty table; past the script memory
// budget the script error "not enough memory".
PivonObject script_include_json(const char *name);
// vypSectionZipHandler: registers a handler for a named zip section of a project's manifest.
void script_vyp_section_zip_handler(const char *gameFolder, const char *project, const char *section,
  const char *mountName, PivonObject handler);
// vypHandleZipSection: mounts the registered sections of the project's manifest and queues
// their handlers.
bool script_vyp_handle_zip_section(const char *gameFolder, const char *project);
