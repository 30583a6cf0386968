// The string library: printf-style formatting, trimming, splitting, escaping, prefix and
// suffix tests, and the `regexp` class.
#pragma once

#include "script_vm/pvApi.h"

// The type tag of the `regexp` class; its methods accept only instances of a class tagged so.
extern const PVUserPointer pvstd_regexp_typetag;

// Formats the string at stack index idx over the values that follow it on the stack. The
// text lives in the shared scratch buffer until its next use. 0, or -1 with the error set.
PVRESULT pvstd_formatstring(HPIVONVM v, PVInteger idx, PVInteger *outlen, char **output);

// Pushes the text of a C printf-style format and its arguments, formatted in the shared
// scratch buffer (256 bytes first, then once more with the size the C library asks for); pushes
// null when formatting fails.
void pvstd_pushstringf(HPIVONVM v, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Adds the `regexp` class and the string functions to the table on the stack top; answers 0.
PVInteger pvstd_register_stringlib(HPIVONVM v);
