#pragma once
// The engine's private copy of the command line and the environment, the process title
// written over the initial argument area, and the lookup of command-line switches.

// Copies the arguments and the environment (with string_allocator), points the process's
// environment at the copy, records the title area and points every argv entry after the first
// at the terminator at the end of that area. Sets engine_argc / engine_argv (fatalError.h).
void init_argv_copy(int argc, char **argv);

// Looks for the switch `name` from the argument at *position on (see commandLine.cpp):
// -name, --name or /name, with the value after ':' or '=' or in the next argument.
// Returns the value (pointing into the argument copy, or an empty text), or def when the
// switch is not found; *position moves past what was read.
const char *find_arg_value(const char *name, int *position, const char *def);

// Writes text over the title area (cut to it); returns the new length.
int set_process_title(const char *text);
const char *get_process_title();

// Frees a null-terminated array of texts made with string_allocator, and the array.
void free_string_array(char **arr);
