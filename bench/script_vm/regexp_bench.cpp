// The script VM's regular expressions against std::regex (ECMAScript grammar) on the same
// patterns and texts: searching a text for the first match, a whole-text match of a short
// line, and compiling a pattern. Each pair first checks that both find the same match.
#include "script_vm/pvAllocContext.h"
#include "script_vm/pvRegexp.h"

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

namespace
{

// The expressions live in a VM allocation context, as the script class's do.
PVAllocContext *allocContext()
{
  // Created on first use and kept for the rest of the process, so every benchmark shares one
  // context.
  static PVAllocContext *ctx = [] {
    PVAllocContext *c = nullptr;
    pv_vm_createallocctx(&c);
    return c;
  }();
  return ctx;
}

// About 16 KiB of words, numbers and punctuation; the searched-for item sits at the end.
std::string makeText(const std::string &tail)
{
  // Twenty words picked in the order (n*7 + n/3) % 20, e.g. n = 0, 1, 2, 3 give "lorem", "elit;",
  // "ut", "dolor".
  static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing",
    "elit;", "sed", "do", "eiusmod", "tempor", "42", "incididunt", "ut", "labore", "et", "dolore", "magna",
    "aliqua."};
  std::string text;
  unsigned n = 0;
  // Filling stops at the first size of at least 16384 bytes; the filler is all lowercase and has
  // no '=', '@', capital, or digit next to a '.', and none of the search words, so in every case
  // the first match is in the tail.
  while (text.size() < 16 * 1024)
  {
    text += words[(n * 7 + n / 3) % (sizeof(words) / sizeof(words[0]))];
    // n is incremented before the test, so every 11th word is followed by a newline and the others
    // by a space.
    text += ++n % 11 ? " " : "\n";
  }
  return text + tail;
}

// In every case shown, ours and ecma hold the same pattern text; each text is built once, when the
// case table is first used.
struct SearchCase
{
  const char *name;
  const char *ours;     // our pattern syntax
  const char *ecma;     // the same in ECMAScript syntax
  std::string text;
};

const SearchCase &searchCase(int i)
{
  static const SearchCase cases[] = {
    {"literal", "needle", "needle", makeText(" the needle.")},
    {"decimal", "\\d+\\.\\d+", "\\d+\\.\\d+", makeText(" pi is 3.14159")},
    {"email", "\\w+@\\w+\\.com", "\\w+@\\w+\\.com", makeText(" mail joe@example.com now")},
    {"alternation", "apple|banana|cherry|grape", "apple|banana|cherry|grape", makeText(" some grape")},
    {"class_run", "[A-Z][a-z]+ [A-Z][a-z]+", "[A-Z][a-z]+ [A-Z][a-z]+", makeText(" met Ada Lovelace")},
    {"groups", "(\\w+)=(\\d+);", "(\\w+)=(\\d+);", makeText(" set width=640;")},
  };
  return cases[i];
}

// Turns the match pointers into offsets from the start of the text; on anything other than Match,
// b and e are left unchanged.
bool oursFinds(PVRegexp *exp, const std::string &text, long *b, long *e)
{
  const char *mb = nullptr;
  const char *me = nullptr;
  if (pvstd_regexp_search(exp, text.data(), text.size(), &mb, &me) != PVRegexpResult::Match)
    return false;
  *b = mb - text.data();
  *e = me - text.data();
  return true;
}

// Before timing, our first match and std::regex_search's must agree on start and end offsets; a
// failed compile or any difference skips this case.
void BM_Search_Ours(benchmark::State &state)
{
  const SearchCase &c = searchCase(static_cast<int>(state.range(0)));
  state.SetLabel(c.name);
  const char *error = nullptr;
  PVRegexp *exp = pvstd_regexp_compile(allocContext(), c.ours, &error);
  std::cmatch m;
  long b = 0, e = 0;
  if (!exp || !oursFinds(exp, c.text, &b, &e) ||
      !std::regex_search(c.text.c_str(), m, std::regex(c.ecma, std::regex::ECMAScript)) || m.position(0) != b ||
      m.position(0) + m.length(0) != e)
  {
    state.SkipWithError("the two engines disagree");
    pvstd_regexp_free(exp);
    return;
  }
  for (auto _ : state)
  {
    const char *mb = nullptr;
    const char *me = nullptr;
    // Both the result and the end pointer are kept so the search cannot be optimised away.
    benchmark::DoNotOptimize(pvstd_regexp_search(exp, c.text.data(), c.text.size(), &mb, &me));
    benchmark::DoNotOptimize(me);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
  pvstd_regexp_free(exp);
}

void BM_Search_StdRegex(benchmark::State &state)
{
  const SearchCase &c = searchCase(static_cast<int>(state.range(0)));
  state.SetLabel(c.name);
  // Compiled once, outside the loop, so only searching is timed, as on our side.
  const std::regex re(c.ecma, std::regex::ECMAScript);
  for (auto _ : state)
  {
    std::cmatch m;
    benchmark::DoNotOptimize(std::regex_search(c.text.c_str(), c.text.c_str() + c.text.size(), m, re));
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
}

BENCHMARK(BM_Search_Ours)->DenseRange(0, 5);
BENCHMARK(BM_Search_StdRegex)->DenseRange(0, 5);

// A whole-text match of one short configuration line with two groups.
const char *const lineOurs = "\\s*(\\w+)\\s*=\\s*(\\d+)\\s*";
const char *const lineEcma = "\\s*(\\w+)\\s*=\\s*(\\d+)\\s*";
// The leading and trailing spaces are taken by the \s* parts, so the whole line matches, with
// groups "window_width" and "1280".
const std::string line = "  window_width = 1280  ";

void BM_WholeLine_Ours(benchmark::State &state)
{
  PVRegexp *exp = pvstd_regexp_compile(allocContext(), lineOurs, nullptr);
  if (!exp || pvstd_regexp_match(exp, line.data(), line.size()) != PVRegexpResult::Match ||
      !std::regex_match(line, std::regex(lineEcma)))
  {
    state.SkipWithError("the two engines disagree");
    pvstd_regexp_free(exp);
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(pvstd_regexp_match(exp, line.data(), line.size()));
  pvstd_regexp_free(exp);
}

// The std side also fills a match object with the groups, while our side only returns a result.
void BM_WholeLine_StdRegex(benchmark::State &state)
{
  const std::regex re(lineEcma, std::regex::ECMAScript);
  for (auto _ : state)
  {
    std::smatch m;
    benchmark::DoNotOptimize(std::regex_match(line, m, re));
    benchmark::DoNotOptimize(m);
  }
}

BENCHMARK(BM_WholeLine_Ours);
BENCHMARK(BM_WholeLine_StdRegex);

// Anchored at both ends, with character classes, a negated class and an optional non-capturing
// group.
const char *const compilePattern = "^([A-Za-z_][A-Za-z0-9_]*)\\s*\\(([^)]*)\\)\\s*(?:->\\s*(\\w+))?$";

// Each iteration compiles and frees the pattern, so both allocation and release are timed; the
// result is not checked.
void BM_Compile_Ours(benchmark::State &state)
{
  for (auto _ : state)
  {
    PVRegexp *exp = pvstd_regexp_compile(allocContext(), compilePattern, nullptr);
    benchmark::DoNotOptimize(exp);
    pvstd_regexp_free(exp);
  }
}

// The regex is constructed and destroyed in each iteration, the counterpart of compile and free on
// our side.
void BM_Compile_StdRegex(benchmark::State &state)
{
  for (auto _ : state)
  {
    std::regex re(compilePattern, std::regex::ECMAScript);
    benchmark::DoNotOptimize(re);
  }
}

BENCHMARK(BM_Compile_Ours);
BENCHMARK(BM_Compile_StdRegex);

} // namespace

BENCHMARK_MAIN();
