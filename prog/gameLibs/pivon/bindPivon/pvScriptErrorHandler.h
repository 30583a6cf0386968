// The bindings' script error reporting: a call-stack and locals formatter that writes into a
// bounded buffer (long and compact forms), the error report built on it, a compiler-error
// printer and a runtime error handler that can also hand the report to a host callback kept in
// the VM's registry ("__error_handler", "__error_buffer", "__error_buffer_size").
#pragma once

#include "script_vm/pvApiCall.h"

#include <cstddef>

// The host callback: the report, the source name and the line where the error arose.
typedef void (*ScriptErrorCallback)(const char *errorText, const char *sourceName, PVInteger line);

// Size of the buffer the printers format into when the caller gives none.
constexpr int SCRIPT_REPORT_BUFFER_SIZE = 12288;

// Stores the callback and its buffer in the registry, installs the compiler-error printer and
// makes script_runtime_error_handler the VM's error handler.
void install_script_error_handler(HPIVONVM v, ScriptErrorCallback callback, char *errorBuffer, int errorBufferSize);
// Only the two printers (no registry keys).
void install_script_error_printers(HPIVONVM v);
// True when the registry holds a non-null "__error_handler".
bool has_script_error_callback(HPIVONVM v);

// With a buffer: formats the call stack and locals into it (zero-terminated). Without one
// (buf null): formats into a 12288-byte buffer and prints it through the VM's print function.
void print_script_call_stack(HPIVONVM v, char *buf, int size, bool compact);
// As print_script_call_stack; answers the length of the text placed in buf (0 when it printed).
int format_script_call_stack(HPIVONVM v, char *buf, int size, bool compact);
// Writes "CALLSTACK:\n", the frames from call level 1, "\nLOCALS\n" and the locals of levels 0
// to 9 into buf (never more than size - 1 characters); answers where the terminating zero goes.
int format_script_stack_and_locals(HPIVONVM v, char *buf, int size, bool compact);
// Inside a runtime error handler's frame: "AN ERROR HAS OCCURED [%s]\n" with the error (argument
// 2) when it is a string, else with "unknown", then the long-form report. Always zero-terminated.
void format_script_error_report(HPIVONVM v, char *buf, int size);

// Prints "%s line = (%d) column = (%d) : error %s\n" through the VM's error function.
void script_compile_error_printer(HPIVONVM v, const char *desc, const char *source, PVInteger line, PVInteger column);
// The native error handler: prints the report, then hands it to the host callback when one is
// installed. Answers 0.
PVInteger script_runtime_error_handler(HPIVONVM v);
