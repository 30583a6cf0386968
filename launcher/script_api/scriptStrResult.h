// The one result text of the string-returning native functions. An implementation that builds
// its text assigns it here and returns script_str_return(...) (the characters, or "" when
// empty); the dispatcher copies the text into the VM at once, so the buffer is free again when
// the call returns. Main thread only.
#pragma once

#include "prog/engine2/coreUtil/engineString.h"

#include <string>
#include <string_view>

extern String script_str_result;

// Assigns the text (null gives "") to script_str_result and returns its characters.
const char *script_str_return(const char *text);
const char *script_str_return(std::string_view text);
