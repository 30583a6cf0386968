// A name (a path, a file name) as messages print it: every control byte written out, so
// that a message stays one line and shows the whole name. A NUL is "\0", a newline "\n", a
// tab "\t", any other byte below 0x20 and DEL "\x" with two lowercase hex digits ("\x7f").
// Every other byte (UTF-8 included) stays as it is.
//
// A name is escaped once, where it goes into a message; a text that already holds an
// escaped name is passed on as it is.
#pragma once

#include <string>
#include <string_view>

std::string vy_escaped_name(std::string_view name);
