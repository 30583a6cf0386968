// Fuzzes the regular-expression compiler and matcher: the input is a pattern, a zero byte
// and a text. Whatever compiles is searched, matched whole and captured over the text and
// from an offset; every position it reports must lie inside the match it reports, and
// every compile error must be one of the compiler's messages.
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvRegexp.h"
#include "script_vm/pvRegexpClass.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char *const compileMessages[] = {
  PVREGEXP_MSG_UNEXPECTED_CHAR, PVREGEXP_MSG_EXPECTED_PAREN, PVREGEXP_MSG_EMPTY_CLASS,
  PVREGEXP_MSG_UNFINISHED_RANGE, PVREGEXP_MSG_CLASS_IN_RANGE, PVREGEXP_MSG_INVALID_RANGE,
  PVREGEXP_MSG_LETTER_EXPECTED, PVREGEXP_MSG_ESCAPE_ARG_EXPECTED, PVREGEXP_MSG_BALANCED_EXPECTED,
  PVREGEXP_MSG_BALANCED_SAME, PVREGEXP_MSG_NUMBER_EXPECTED, PVREGEXP_MSG_COMMA_OR_BRACE,
  PVREGEXP_MSG_NUMBER_OVERFLOW, PVREGEXP_MSG_TOO_DEEP,
};

void check(bool ok)
{
  if (!ok)
    std::abort();
}

// Every group record lies inside the match [lo, hi): records of abandoned paths are undone.
void checkGroups(const PVRegexp *exp, const std::string &text, const char *lo, const char *hi)
{
  for (int64_t g = 0; g < pvstd_regexp_groupcount(exp); ++g)
  {
    const char *b = nullptr;
    int64_t len = -1;
    check(pvstd_regexp_group(exp, g, &b, &len));
    if (!b)
      check(len == 0);
    else
      check(b >= lo && len >= 0 && len <= hi - b);
    const PVRegexpSpan s = pvstd_regexp_method_capturespan(exp, text.data(), g);
    check(s.begin >= 0 && s.begin <= s.end && s.end <= static_cast<int64_t>(text.size()));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Small inputs keep the polynomial worst cases of the matcher quick.
  const void *zero = std::memchr(data, 0, size);
  const size_t patternLen = zero ? static_cast<const uint8_t *>(zero) - data : size;
  if (patternLen > 96)
    return 0;
  const std::string pattern(reinterpret_cast<const char *>(data), patternLen);
  std::string text;
  if (zero)
    text.assign(reinterpret_cast<const char *>(data) + patternLen + 1, size - patternLen - 1);
  if (text.size() > 160)
    text.resize(160);

  PVAllocContext *ctx = nullptr;
  pv_vm_createallocctx(&ctx);
  const char *error = nullptr;
  PVRegexp *exp = pvstd_regexp_compile(ctx, pattern.c_str(), &error);
  if (!exp)
  {
    bool known = false;
    for (const char *m : compileMessages)
      known = known || (error && std::strcmp(error, m) == 0);
    check(known);
    check(pv_vm_allocctx_live_blocks(ctx) == 0); // a failed compile frees what it built
    pv_vm_destroyallocctx(&ctx);
    return 0;
  }
  check(pvstd_regexp_groupcount(exp) >= 1);

  const char *b = nullptr;
  const char *e = nullptr;
  const PVRegexpResult r = pvstd_regexp_search(exp, text.data(), text.size(), &b, &e);
  if (r == PVRegexpResult::Match)
  {
    check(b >= text.data() && b <= e && e <= text.data() + text.size());
    checkGroups(exp, text, b, e);
    // Group 0 is the whole match.
    const char *g0 = nullptr;
    int64_t g0len = 0;
    check(pvstd_regexp_group(exp, 0, &g0, &g0len));
    check(g0 == b && g0len == e - b);
  }
  check(!(text.empty() && r == PVRegexpResult::Match));

  if (pvstd_regexp_match(exp, text.data(), text.size()) == PVRegexpResult::Match)
    checkGroups(exp, text, text.data(), text.data() + text.size());

  // The class's methods over the script string, from an offset taken from the text.
  const int64_t len = static_cast<int64_t>(text.size());
  const int64_t start = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (len + 2) - 1;
  PVRegexpSpan span{};
  const PVRegexpCall call = pvstd_regexp_method_search(exp, text.data(), len, start, &span, &error);
  if (start < 0 || start > len)
    check(call == PVRegexpCall::Error && std::strcmp(error, PVREGEXP_MSG_BAD_START) == 0);
  else if (call == PVRegexpCall::Result)
    check(span.begin >= start && span.begin <= span.end && span.end <= len);
  const PVRegexpCall captured = pvstd_regexp_method_capture(exp, text.data(), len, start, &error);
  check(captured == call);
  if (captured == PVRegexpCall::Result)
    checkGroups(exp, text, text.data() + span.begin, text.data() + span.end);

  pvstd_regexp_free(exp);
  check(pv_vm_allocctx_live_blocks(ctx) == 0);
  pv_vm_destroyallocctx(&ctx);
  return 0;
}
