/*
 * Carries out the regexp class's script methods over a compiled PVRegexp. Each entry point checks
 * the expression pointer and the text bounds, runs the engine, and turns its three-way
 * PVRegexpResult into a PVRegexpCall and, on error, a message. subject cuts the text at the start
 * offset and at its first zero byte. search_from turns the engine's match pointers into offsets
 * from the whole text. capture is search_from without an output span, so its groups must then be
 * read one at a time through capturespan, on the same text pointer, before the next match
 * overwrites the engine's group records.
 */
#include "script_vm/pvRegexpClass.h"

#include <cstring>

namespace
{

// The message is stored only when error is non-null, so callers that ignore it may pass null; the
// answer is Error either way.
PVRegexpCall fail(const char **error, const char *message)
{
  if (error)
    *error = message;
  return PVRegexpCall::Error;
}

// The searched part of a script string: from the start offset up to the first zero byte.
// False when the offset lies outside the string.
bool subject(const char *text, int64_t len, int64_t start, const char **begin, size_t *size)
{
  // A start equal to len is accepted and gives an empty subject (len 5, start 5 gives size 0).
  // strnlen stops at an embedded zero: text "ab\0cd", len 5, start 0 gives size 2.
  if (len < 0 || start < 0 || start > len)
    return false;
  *begin = text + start;
  *size = text ? strnlen(text + start, static_cast<size_t>(len - start)) : 0;
  return true;
}

PVRegexpCall search_from(PVRegexp *exp, const char *text, int64_t len, int64_t start, PVRegexpSpan *out,
  const char **error)
{
  if (!exp)
    return fail(error, PVREGEXP_MSG_INVALID_OBJECT);
  const char *begin;
  size_t size;
  if (!subject(text, len, start, &begin, &size))
    return fail(error, PVREGEXP_MSG_BAD_START);
  const char *mb = nullptr;
  const char *me = nullptr;
  // An empty subject (start at the end, or a zero byte right at start) can never match, so the
  // method answers Null.
  switch (pvstd_regexp_search(exp, begin, size, &mb, &me))
  {
    case PVRegexpResult::NoMatch:
      return PVRegexpCall::Null;
    case PVRegexpResult::TooComplex:
      return fail(error, PVREGEXP_MSG_TOO_COMPLEX);
    case PVRegexpResult::Match:
      break;
  }
  // Offsets are taken from text, not begin: a match at the subject's first byte with start 3 gives
  // begin 3.
  if (out)
    *out = PVRegexpSpan{mb - text, me - text};
  return PVRegexpCall::Result;
}

} // namespace

PVRegexpCall pvstd_regexp_construct(PVAllocContext *ctx, PVRegexp **slot, const char *pattern,
  const char **error)
{
  // A slot that already holds a pointer is refused, which leaves the expression already held
  // untouched.
  if (*slot)
    return fail(error, PVREGEXP_MSG_INVALID_OBJECT);
  const char *message = nullptr;
  PVRegexp *exp = pvstd_regexp_compile(ctx, pattern, &message);
  if (!exp)
    return fail(error, message);
  *slot = exp;
  return PVRegexpCall::Result;
}

PVRegexpCall pvstd_regexp_method_search(PVRegexp *exp, const char *text, int64_t len, int64_t start,
  PVRegexpSpan *out, const char **error)
{
  return search_from(exp, text, len, start, out, error);
}

PVRegexpCall pvstd_regexp_method_match(PVRegexp *exp, const char *text, int64_t len, bool *matched,
  const char **error)
{
  if (!exp)
    return fail(error, PVREGEXP_MSG_INVALID_OBJECT);
  const char *begin;
  size_t size;
  if (!subject(text, len, 0, &begin, &size))
    return fail(error, PVREGEXP_MSG_BAD_START);
  // match always uses the whole text from offset 0; it has no start argument.
  switch (pvstd_regexp_match(exp, begin, size))
  {
    case PVRegexpResult::NoMatch:
      *matched = false;
      break;
    case PVRegexpResult::Match:
      *matched = true;
      break;
    case PVRegexpResult::TooComplex:
      return fail(error, PVREGEXP_MSG_TOO_COMPLEX);
  }
  return PVRegexpCall::Result;
}

PVRegexpCall pvstd_regexp_method_capture(PVRegexp *exp, const char *text, int64_t len, int64_t start,
  const char **error)
{
  return search_from(exp, text, len, start, nullptr, error);
}

PVRegexpSpan pvstd_regexp_method_capturespan(const PVRegexp *exp, const char *text, int64_t n)
{
  const char *begin = nullptr;
  int64_t glen = 0;
  // An n out of range, a group that took no part (null begin) and an empty group match all give
  // the same {0, 0}.
  if (!exp || !pvstd_regexp_group(exp, n, &begin, &glen) || !begin || glen == 0)
    return PVRegexpSpan{0, 0};
  // With begin at text + 4 and glen 3 the span is {4, 7}.
  return PVRegexpSpan{begin - text, begin - text + glen};
}

PVRegexpCall pvstd_regexp_method_subexpcount(const PVRegexp *exp, int64_t *count, const char **error)
{
  if (!exp)
    return fail(error, PVREGEXP_MSG_INVALID_OBJECT);
  *count = pvstd_regexp_groupcount(exp);
  return PVRegexpCall::Result;
}
