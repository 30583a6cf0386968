// What the string library's `regexp` class does for each of its script methods, as plain
// functions over the compiled expression that the instance holds as its user pointer.
// The script binding fetches its arguments, calls these, and turns the outcome into the
// method's result: null, a bool, an integer, a table {begin, end} or an array of them.
//
// Texts are script strings: a pointer and the string's length. Like the matcher's texts
// they end at their first zero byte, if they hold one.
#pragma once

#include "script_vm/pvRegexp.h"

#include <cstdint>

// Byte offsets of a match or group from the start of the whole text, end exclusive.
struct PVRegexpSpan
{
  int64_t begin;
  int64_t end;
};

// How a method call ended.
enum class PVRegexpCall
{
  Null,   // the method answers null (no match)
  Result, // the method answers its result
  Error,  // the method fails with the message given
};

// `constructor` (pattern): *slot is the instance's user pointer, which must still be empty.
// On success *slot holds the compiled expression; the binding then installs the release hook
// that frees it (pvstd_regexp_free) when the instance dies.
PVRegexpCall pvstd_regexp_construct(PVAllocContext *ctx, PVRegexp **slot, const char *pattern,
  const char **error);

// `search` (text, [start]): the first match at or after the start offset (0 to the text's
// length); *out is measured from the start of the whole text.
PVRegexpCall pvstd_regexp_method_search(PVRegexp *exp, const char *text, int64_t len, int64_t start,
  PVRegexpSpan *out, const char **error);

// `match` (text): *matched tells whether the whole text matches.
PVRegexpCall pvstd_regexp_method_match(PVRegexp *exp, const char *text, int64_t len, bool *matched,
  const char **error);

// `capture` (text, [start]): searches as `search`; on Result the array holds one table per
// group, group 0 first, each read with pvstd_regexp_method_capturespan.
PVRegexpCall pvstd_regexp_method_capture(PVRegexp *exp, const char *text, int64_t len, int64_t start,
  const char **error);

// Group n of the last `capture` on `text` (the same pointer): {0, 0} for a group that took no
// part in the match or matched an empty text.
PVRegexpSpan pvstd_regexp_method_capturespan(const PVRegexp *exp, const char *text, int64_t n);

// `subexpcount`: the number of groups including group 0.
PVRegexpCall pvstd_regexp_method_subexpcount(const PVRegexp *exp, int64_t *count, const char **error);
