// Script files: running a file (run_script_file, the script's orvek.runScript), running a file
// at most once relative to the script root folder (include_script_once, orvek.includeOnce) with
// the list of files that ran, evaluating a text buffer, and opening the global VM with all its
// output going to the engine log on the channel "PIVN".
//
// A script mistake never ends the process: a file that fails to compile or run is logged with
// "Error in script '%s': %s" and the run answers false.
#pragma once

#include "prog/engine2/coreUtil/tab.h"
#include "prog/gameLibs/pivon/bindPivon/pivonObject.h"
#include "script_vm/pvApi.h"

// Opens, compiles and runs the file (path, else path + ".nut") with the root table as this.
// True when it ran or was empty. The file that opened is recorded in the include list after a
// successful run. A file that does not open logs "failed to open script file %s" and answers
// false; a compile or run error prints the call stack, logs the error and answers false.
bool run_script_file(const char *path);
// Runs script root folder + name (simplified) unless the file it would open already ran.
void include_script_once(const char *name);
// Records the path unless an entry equals it ignoring letter case.
void add_included_script(const char *path);
// The include list, in order (entries owned by the list; empty texts for empty entries).
void get_included_scripts(Tab<const char *> &out);
// Compiles the text as "console_buffer" and runs it with thisObj (the root table when null); the
// result goes to *result when given. Null on success, else the error text (valid until the next
// call).
const char *run_console_buffer(const char *text, PivonObject *result = nullptr, const PivonObject *thisObj = nullptr);
// Sets the folder that include_script_once names are relative to (at most 515 characters, a
// slash appended unless it ends in one); null changes nothing.
void set_script_root_folder(const char *path);
const char *get_script_root_folder();
// Opens the global VM (PivonVM::init with the flags) and sends its print and error output to
// the engine log (script_print_to_log).
void init_script_vm(int flags);
// One engine log entry on the channel "PIVN" per call.
void script_print_to_log(HPIVONVM v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The global VM, null while none is open.
HPIVONVM get_script_vm();
// Empties the include list and closes the VM.
void shutdown_script_vm(int flags);
